// Python's keywords=: the map in force for each file, as the command finds
// it (<pxf/keyword_maps.h>), or a map of the caller's own.
#pragma once

#include <pybind11/pybind11.h>

#include <pxf/keyword_maps.h>

#include "format/shown_text.h"

#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace py = pybind11;

class KeywordsInForce {
public:
    // path: None for the default places (PXF_KEYWORDS, the night's
    // pxf-keywords, the user's), else a map's file that comes first; none:
    // no map at all; entries, (line number or name, keyword) pairs: a map of
    // their own, the only one (origin "" in its errors).
    KeywordsInForce(const py::object &path, bool none, const std::vector<py::tuple> &entries)
    {
        if (!entries.empty()) {
            auto own = std::make_shared<pxf::KeywordMap>();
            try {
                for (const py::tuple &entry : entries) {
                    if (py::isinstance<py::int_>(entry[0]))
                        own->add(entry[0].cast<int>(), entry[1].cast<std::string>());
                    else
                        own->add(entry[0].cast<std::string>(), entry[1].cast<std::string>());
                }
            } catch (const pxf::Error &error) {
                throw py::value_error(error.what());
            }
            own_ = std::move(own);
            return;
        }
        maps_ = std::make_shared<pxf::KeywordMaps>(
            pxf::KeywordMapPlaces::from_environment(path.is_none() ? "" : path.cast<std::string>(), none));
    }

    // The map in force for the file at path, null for none; throws
    // pxf::Error for a map that cannot be read or does not parse (map_error
    // makes it Python's).  Any thread.
    std::shared_ptr<const pxf::KeywordMap> map_for(const std::string &path)
    {
        if (!maps_)
            return own_;
        const pxf::MapInForce &in_force = maps_->for_file(path);
        const std::lock_guard<std::mutex> lock(mutex_);
        for (const auto &[map, warning] : in_force.warnings) {
            const std::string text = pxf::format::shown_utf8(map, false) + ": warning: " + warning.text + " ["
                + warning.code + "]";
            if (warned_.insert(text).second)
                pending_.push_back(text);
        }
        return in_force.map;
    }

    // The same, a fault raised as Python's exception.
    std::shared_ptr<const pxf::KeywordMap> map_or_raise(const std::string &path)
    {
        try {
            return map_for(path);
        } catch (const pxf::Error &error) {
            raise_map_error(error);
        }
    }

    // The warnings of maps refused since the last call, each once.
    std::vector<std::string> take_warnings()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> taken;
        taken.swap(pending_);
        return taken;
    }

    // A map's fault as Python's: the OSError of a file that cannot be read,
    // else ValueError naming its file and line.
    [[noreturn]] static void raise_map_error(const pxf::Error &error)
    {
        if (error.error_number() != 0) {
            errno = error.error_number();
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, py::bytes(error.file()).ptr());
            throw py::error_already_set();
        }
        throw py::value_error(error.what());
    }

private:
    std::shared_ptr<pxf::KeywordMaps> maps_;
    std::shared_ptr<const pxf::KeywordMap> own_;
    std::mutex mutex_;
    std::set<std::string> warned_;
    std::vector<std::string> pending_;
};
