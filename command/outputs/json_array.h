// The reports of a --json run as the items of one JSON array on standard
// output, an item a line; without --json it writes nothing.
#pragma once

namespace pxf_command {

class JsonArray {
public:
    explicit JsonArray(bool json);
    void next(); // before each item
    void close();

private:
    bool json_;
    bool empty_ = true;
};

} // namespace pxf_command
