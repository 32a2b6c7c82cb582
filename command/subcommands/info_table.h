// pxf info --table: a row per file, a column per key.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <pxf/table.h>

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
    std::vector<std::string> where; // KEY=VALUE, each of which a row must hold
    std::string types;             // --types: the rule file of the key "type"
};

// Adds --table, -k, --sort, --where, --types and the keyword options to
// info, whose --format (text, csv, jsonl, or paths and paths0: the paths
// of the rows alone, one a line or each ended by a NUL byte, for
// --files-from) and -j the table takes.
void add_table_options(CLI::App &info, TableOptions &options);

// A usage error (CLI::ValidationError) when the keys cannot head a table.
void check_table_options(const TableOptions &options);

int run_table(Items &items, const TableOptions &options, const std::string &format, int jobs);

// Rows in the table's formats (text, csv or jsonl), for rows that come
// from elsewhere (pxf catalog's answers): as the table writes its own.
class TableOutput {
public:
    TableOutput(const std::vector<std::string> &keys, const std::string &format);
    ~TableOutput();
    void write(const std::vector<pxf::TableValue> &values);
    void finish(); // the text form's aligned columns, once every row is in

private:
    class Writer;
    std::unique_ptr<Writer> writer_;
};

} // namespace pxf_command
