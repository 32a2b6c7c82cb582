// pxf info --table: a row per file, a column per key.
#pragma once

#include <string>
#include <vector>

#include "runner/run_items.h"
#include "subcommands/keyword_options.h"

namespace CLI {
class App;
}

namespace pxf_command {

struct TableOptions {
    bool table = false;
    std::vector<std::string> keys; // none: the default columns
    bool no_file = false;          // no file column but one that keys name
    std::string sort;              // a key, "" for the files' order
    KeywordArgs keywords;          // --keywords, --no-keywords, --keyword
};

// Adds --table, -k, --sort and the keyword options to info, whose --format
// (text, csv or jsonl) and -j the table takes.
void add_table_options(CLI::App &info, TableOptions &options);

// A usage error (CLI::ValidationError) when the keys cannot head a table.
void check_table_options(const TableOptions &options);

int run_table(Items &items, const TableOptions &options, const std::string &format, int jobs);

} // namespace pxf_command
