// The viewer's half of an SSH link: reaches a machine, asks it for a link
// only, and joins the link to this process's standard input and output so
// that an SSH client can use the process as its proxy command.
#pragma once

#include <string>

#include "vistarune/settings/store.h"
#include "vistarune/shell/link.h"
#include "vistarune/viewer/viewer.h"

namespace ovex::vistarune {

// 0 when the link ended normally, 1 with the error text set otherwise. The
// path is as Viewer::Ask's (1 direct, 2 relay over UDP, 3 relay over TCP,
// anything else any).
int run_link(const Store& store, Store::Machine machine, const std::string& code, int path, std::string& error);

// The same with other ways of reaching the machine and another local end.
int run_link(const Store& store, Store::Machine machine, const std::string& code, int path, std::string& error,
             const ViewerParts& parts, const LinkEnds& ends);

}  // namespace ovex::vistarune
