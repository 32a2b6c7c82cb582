# make run             builds the program and runs it on the bundled sample file
# make test            builds and runs every test: the plain build, the same
#                      tests under ASan and UBSan, and a short fuzz run
# make fuzz            fuzzes the whole program path for FUZZ_SECONDS
# make test-bigendian  builds the tests for s390x and runs them under qemu
# make bench           speed and instruction counts at the largest input
# All of them install what is missing first (Debian, as root).

BUILD := build
SANITIZE_BUILD := build-sanitize
S390X_BUILD := build-s390x
JOBS := $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS := 60
PACKAGES := cmake g++ make libf2c2-dev libgtest-dev groff-base man-db libcli11-dev nlohmann-json3-dev
SANITIZE_PACKAGES := clang libclang-rt-14-dev
BENCH_PACKAGES := libbenchmark-dev valgrind

PREFIX := /usr/local

.PHONY: all install deps sanitize-deps bench-deps build sanitize-build run test fuzz test-bigendian bench clean

all: build

# $(call install-missing,PACKAGES)
define install-missing
	@missing=""; \
	for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install-missing,$(PACKAGES))

sanitize-deps: deps
	$(call install-missing,$(SANITIZE_PACKAGES))

bench-deps: deps
	$(call install-missing,$(BENCH_PACKAGES))

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)

sanitize-build: sanitize-deps
	CC=clang CXX=clang++ cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=ON -DPXF_SANITIZE=ON -DPXF_FUZZ=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

run: build
	cd examples && ../$(BUILD)/vorne_pxf

test: build sanitize-build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

fuzz: sanitize-build
	$(SANITIZE_BUILD)/fuzz/fuzz_vorne_pxf -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
	  -close_fd_mask=3 -max_len=16384 -print_final_stats=1 \
	  $(CURDIR)/$(SANITIZE_BUILD)/fuzz/corpus $(CURDIR)/$(SANITIZE_BUILD)/fuzz/seeds

test-bigendian: deps
	bash cmake/s390x-setup.sh $(CURDIR)/$(S390X_BUILD)/root
	cmake -S . -B $(S390X_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-toolchain.cmake \
	  -DPXF_S390X_ROOT=$(CURDIR)/$(S390X_BUILD)/root -DCMAKE_BUILD_TYPE=Release \
	  -DBUILD_TESTING=ON -DPXF_EXPECT_BIG_ENDIAN=ON
	cmake --build $(S390X_BUILD) -j $(JOBS)
	cd $(S390X_BUILD) && ctest --output-on-failure -j $(JOBS)

bench: bench-deps build
	cmake -S . -B $(BUILD) -DPXF_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)
	$(BUILD)/bench/bench_pxf
	$(BUILD)/bench/bench_pxf_check
	bash bench/instructions.sh $(BUILD)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(S390X_BUILD)
