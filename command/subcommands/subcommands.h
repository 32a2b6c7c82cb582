// The subcommands of pxf.  Each adds itself to the command line; its
// callback runs it and leaves the exit status in status: 0 when every file
// was sound, 1 when one was not, 2 for a usage error (and, from run_pxf, when
// standard output could not be written).
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pxf_command {

void add_check_command(CLI::App &app, int &status);
void add_info_command(CLI::App &app, int &status);
void add_export_command(CLI::App &app, int &status);
void add_combine_command(CLI::App &app, int &status);
void add_reduce_command(CLI::App &app, int &status);

// Every frame of a combine stays open for the whole of it: the soft limit
// of open files (often 1024) goes up to the hard one, so that a night of
// thousands of frames is not left out for want of descriptors.
void allow_open_files();
void add_sheet_command(CLI::App &app, int &status);
void add_keywords_command(CLI::App &app, int &status);
void add_catalog_command(CLI::App &app, int &status);

// The whole command line of pxf, argv[0] first: runs its subcommand and
// gives the exit status.
int run_pxf(int argc, char **argv);
// The same for the arguments after the program's name.
int run_pxf(std::vector<std::string> args);

} // namespace pxf_command
