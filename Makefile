# make, make build      builds both programs (build/vorne_pxf/vorne_pxf and
#                      build/pxf/pxf) and the tests
# make run             builds both programs (no tests) and runs vorne_pxf on
#                      the bundled sample file
# make test            builds and runs every test: the plain build, the same
#                      tests under ASan and UBSan, a short fuzz run, the tests
#                      of pxf::File under ThreadSanitizer, and the Debian
#                      packages
# make package         builds the Debian packages into build-package/
# make fuzz            fuzzes the whole program path for FUZZ_SECONDS
# make test-bigendian  builds the tests for s390x and runs them under qemu
#                      (adds the s390x architecture to dpkg for good and
#                      installs about 270 MB: see README.md)
# make bench           speed, memory and instruction counts at the largest input,
#                      beside a fair floor and the program of BENCH_EARLIER
# make stress          signals a few thousand runs at random moments, and
#                      fuzzes pxf::File's value reads against libf2c's
#                      for VALUE_FUZZ_SECONDS (make value-fuzz alone)
# make python-picture  remakes the picture of the README's Python example
# All of them install what is missing first (Debian 12, as root).

BUILD := build
SANITIZE_BUILD := build-sanitize
TSAN_BUILD := build-tsan
PACKAGE_BUILD := build-package
S390X_BUILD := build-s390x
JOBS := $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS := 60
# make value-fuzz VALUE_FUZZ_SECONDS=3600 for a long run by hand.
VALUE_FUZZ_SECONDS := 60
PACKAGES := cmake g++ make libf2c2-dev libgtest-dev groff-base man-db pkg-config libcli11-dev \
  nlohmann-json3-dev libcfitsio-dev libpng-dev
# make ... PXF_PYTHON=OFF configures build/ without the Python package,
# which then needs none of these (once configured, build/ stays so).
PXF_PYTHON := ON
PYTHON_PACKAGES := pybind11-dev python3-pybind11 python3-dev
PACKAGES += $(if $(filter ON,$(PXF_PYTHON)),$(PYTHON_PACKAGES))
# The readers that the export tests check pxf's files with, and what the
# Python package's tests run on.
TEST_PACKAGES := fitsverify python3-astropy python3-pil python3-numpy pngcheck python3-pytest \
  python3-dask python3-distributed
# pxf info --table's CSV read back, and pxf.table().to_pandas().
TEST_PACKAGES += python3-pandas
# The README's Python example draws with matplotlib, and the examples run.
TEST_PACKAGES += python3-matplotlib
# ccdproc reads a folder of exports by their standard keywords.
TEST_PACKAGES += python3-ccdproc
# The frame quality is held against sep's extraction and photutils' background.
TEST_PACKAGES += python3-sep python3-photutils
# The engine "pxf" of xarray, and a night written as a Zarr store.
TEST_PACKAGES += python3-xarray python3-zarr
SANITIZE_PACKAGES := clang libclang-rt-14-dev
# clang's ThreadSanitizer runtime is in the same package.
TSAN_PACKAGES := clang libclang-rt-14-dev
DEB_PACKAGES := dpkg-dev file lintian
BENCH_PACKAGES := libbenchmark-dev valgrind time
# The catalogue of pxf catalog, in SQLite or PostgreSQL.
PACKAGES += libsqlite3-dev libpq-dev
# Its tests ask it with sqlite3 and run a PostgreSQL server of their own.
TEST_PACKAGES += sqlite3 postgresql
# pxf sheet copies Debian's JavaScript libraries into its page.
PACKAGES += libjs-jquery libjs-jquery-datatables libjs-chart.js
# pxf sheet's page is tested in headless Chromium.
TEST_PACKAGES += chromium chromium-driver python3-selenium
# The picture of the README's Python example.
DOCS_PACKAGES := python3-matplotlib

PREFIX := /usr/local
# The counts of files of the archive's curves in make bench; add 1000000
# for the million (about 4 GB of disk for its headers, kept in build/).
BENCH_FILES := 1000,10000,100000
# make bench runs the program as this commit built it beside the current one.
BENCH_EARLIER := 240113e

# CMake's build runs make in make; those would announce every directory.
MAKEFLAGS += --no-print-directory
# The exit status of ctest, not of the filter after it.
SHELL := /bin/bash
.SHELLFLAGS := -o pipefail -c

.PHONY: all install python-picture deps test-deps sanitize-deps tsan-deps deb-deps bench-deps s390x-root build sanitize-build tsan-build run test package fuzz value-fuzz test-bigendian bench stress clean

all: build

# $(call install-missing,PACKAGES)
define install-missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get -o DPkg::Lock::Timeout=600 update && DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends $$missing; \
	fi
endef

# $(call configure,DIR,CMAKE ARGUMENTS[,SHELL PREFIX]): once; after that the
# build itself configures again when a CMakeLists.txt changes.  The build
# then prints only what the compiler says.
define configure
	@echo "configuring $(1)/"
	@$(3) cmake -S . -B $(1) -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF $(2) >/dev/null \
	  || { rm -f $(1)/CMakeCache.txt; exit 1; }
endef

# What goes into the packages is built with Debian's hardened flags.
DEB_BUILD_FLAGS = export DEB_BUILD_MAINT_OPTIONS=hardening=+all; \
	CXXFLAGS="$$(dpkg-buildflags --get CXXFLAGS) $$(dpkg-buildflags --get CPPFLAGS)" \
	LDFLAGS="$$(dpkg-buildflags --get LDFLAGS)"

# $(call ctest,DIR): the tests of DIR, showing only failures and the summary.
define ctest
	@echo "testing $(1)/"
	@cd $(1) && ctest --output-on-failure -j $(JOBS) | \
	  grep -Ev '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed +[0-9.]+ sec$$|^Test project '
endef

deps:
	$(call install-missing,$(PACKAGES))

test-deps: deps
	$(call install-missing,$(TEST_PACKAGES))

sanitize-deps: deps
	$(call install-missing,$(SANITIZE_PACKAGES))

tsan-deps: deps
	$(call install-missing,$(TSAN_PACKAGES))

deb-deps: deps
	$(call install-missing,$(DEB_PACKAGES))

bench-deps: deps
	$(call install-missing,$(BENCH_PACKAGES))

$(BUILD)/CMakeCache.txt: | deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON -DPXF_PYTHON=$(PXF_PYTHON))

$(SANITIZE_BUILD)/CMakeCache.txt: | sanitize-deps
	$(call configure,$(SANITIZE_BUILD),-DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPXF_SANITIZE=ON -DPXF_FUZZ=ON)

# Only the tests of pxf::File, so that the whole test run stays short.
$(TSAN_BUILD)/CMakeCache.txt: | tsan-deps
	$(call configure,$(TSAN_BUILD),-DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DPXF_TSAN=ON -DPXF_COMMAND=OFF)

$(PACKAGE_BUILD)/CMakeCache.txt: | deb-deps
	$(call configure,$(PACKAGE_BUILD),-DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr,$(DEB_BUILD_FLAGS))

build: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS)

sanitize-build: sanitize-deps $(SANITIZE_BUILD)/CMakeCache.txt
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS)

tsan-build: tsan-deps $(TSAN_BUILD)/CMakeCache.txt
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target pxf_file_tests

run: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target vorne_pxf pxf_command
	@cd examples && ../$(BUILD)/vorne_pxf/vorne_pxf

test: test-deps build sanitize-build tsan-build package
	$(call ctest,$(BUILD))
	$(call ctest,$(SANITIZE_BUILD))
	$(call ctest,$(TSAN_BUILD))
	@echo "testing the packages in $(PACKAGE_BUILD)/"
	@bash tests/install/package.sh $(PACKAGE_BUILD)

package: deb-deps $(PACKAGE_BUILD)/CMakeCache.txt
	@cmake --build $(PACKAGE_BUILD) -j $(JOBS)
	@cd $(PACKAGE_BUILD) && rm -f *.deb && { cpack >cpack.log 2>&1 || { cat cpack.log; exit 1; }; }
	@sed -n 's|^CPack: - package: \(.*\) generated\.$$|\1|p' $(PACKAGE_BUILD)/cpack.log

fuzz: sanitize-build
	$(SANITIZE_BUILD)/fuzz/fuzz_vorne_pxf -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -close_fd_mask=3 -max_len=16384 -print_final_stats=1 \
	  $(CURDIR)/$(SANITIZE_BUILD)/fuzz/corpus $(CURDIR)/$(SANITIZE_BUILD)/fuzz/seeds

s390x-root: deps
	@bash cmake/s390x-setup.sh $(CURDIR)/$(S390X_BUILD)/root

$(S390X_BUILD)/CMakeCache.txt: | s390x-root
	$(call configure,$(S390X_BUILD),-DCMAKE_TOOLCHAIN_FILE=cmake/s390x-toolchain.cmake \
	  -DPXF_S390X_ROOT=$(CURDIR)/$(S390X_BUILD)/root -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=ON -DPXF_EXPECT_BIG_ENDIAN=ON -DPXF_COMMAND=OFF)

test-bigendian: s390x-root $(S390X_BUILD)/CMakeCache.txt
	@cmake --build $(S390X_BUILD) -j $(JOBS)
	$(call ctest,$(S390X_BUILD))

bench: bench-deps test-deps build
	cmake -S . -B $(BUILD) -DPXF_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	JOBS=$(JOBS) bash bench/build_earlier.sh $(BENCH_EARLIER) $(BUILD)/earlier
	earlier=""; [ ! -x $(BUILD)/earlier/vorne_pxf ] || earlier="--earlier $(BENCH_EARLIER) $(BUILD)/earlier/vorne_pxf"; \
	status=0; $(BUILD)/bench/bench_pxf $$earlier || status=1; \
	$(BUILD)/bench/bench_pxf_check || status=1; \
	$(BUILD)/bench/bench_pxf_info || status=1; \
	$(BUILD)/bench/bench_file || status=1; \
	bash bench/instructions.sh $(BUILD) $$earlier || status=1; \
	bash bench/export.sh $(BUILD) || status=1; \
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/python_bench.py $(BUILD)/bench/headers_api || status=1; \
	/usr/bin/python3 bench/combine_bench.py $(BUILD) || status=1; \
	/usr/bin/python3 bench/master_bench.py $(BUILD) || status=1; \
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/reduce_bench.py $(BUILD) || status=1; \
	/usr/bin/python3 bench/sheet_bench.py $(BUILD)/pxf/pxf || status=1; \
	/usr/bin/python3 bench/stream_bench.py $(BUILD)/pxf/pxf $(BUILD)/bench-files $(BENCH_FILES) || status=1; \
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/stack_bench.py examples/i01f0005.pxf $(BUILD)/bench-files || status=1; \
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/dask_bench.py $(BUILD)/bench-files || status=1; \
	/usr/bin/python3 bench/table_bench.py $(BUILD)/pxf/pxf || status=1; \
	/usr/bin/python3 bench/stats_bench.py $(BUILD)/pxf/pxf $(BUILD) || status=1; \
	/usr/bin/python3 bench/quality_bench.py $(BUILD)/pxf/pxf $(BUILD) || status=1; \
	/usr/bin/python3 bench/catalog_bench.py $(BUILD)/pxf/pxf $(BUILD)/bench-files $(BENCH_FILES) || status=1; \
	exit $$status

# The same value text to pxf::File's reads and to libf2c's; any difference
# aborts.  Only this target of the sanitizers' build is built.
value-fuzz: sanitize-deps $(SANITIZE_BUILD)/CMakeCache.txt
	@cmake --build $(SANITIZE_BUILD) -j $(JOBS) --target fuzz_value_reads
	$(SANITIZE_BUILD)/fuzz/fuzz_value_reads -max_total_time=$(VALUE_FUZZ_SECONDS) -max_len=97 \
	  -print_final_stats=1 -dict=$(CURDIR)/fuzz/value_reads.dict $(CURDIR)/$(SANITIZE_BUILD)/fuzz/corpus_value_reads

stress: build value-fuzz
	$(call install-missing,python3)
	@/usr/bin/python3 tests/vorne_pxf/stress.py $(BUILD)/vorne_pxf/vorne_pxf 3000 6

# The picture of the README's Python example.
python-picture: build
	$(call install-missing,$(DOCS_PACKAGES))
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 docs/make_python_picture.py

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD) $(PACKAGE_BUILD) $(S390X_BUILD)
