// pxf info --table: a row per file, a column per key.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pxf_command {

struct TableOptions {
    bool table = false;
    std::vector<std::string> keys; // none: the default columns
    std::string format = "text";   // text, csv or jsonl
    std::string sort;              // a key, "" for the files' order
    int jobs = 0;                  // 0: the cores
};

// Adds --table, -k, --format, --sort and -j to info.
void add_table_options(CLI::App &info, TableOptions &options);

int run_table(const std::vector<std::string> &paths, const TableOptions &options);

} // namespace pxf_command
