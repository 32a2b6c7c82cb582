// The subcommands of pxf.  Each adds itself to the command line; its
// callback runs it and leaves the exit status in status: 0 when every file
// was sound, 1 when one was not, 2 for a usage error.
#pragma once

namespace CLI {
class App;
}

namespace pxf_command {

void add_check_command(CLI::App &app, int &status);
void add_info_command(CLI::App &app, int &status);
void add_export_command(CLI::App &app, int &status);

} // namespace pxf_command
