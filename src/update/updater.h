// The self-updater behind the page's built-in "plugin:updater|…" commands.
//
// check                 asks the endpoints for a release manifest; answers null
//                       (204, or nothing newer than the running version) or
//                       {"version", "body", "date"} and remembers that release.
// download              fetches the remembered release's archive over HTTPS into a
//                       private folder beside the installed application and
//                       verifies its minisign signature.
// install               replaces the installed application with the verified
//                       download.
// download_and_install  both.
//
// Downloads emit "updater-progress": {"event":"Started","data":{"contentLength":N}}
// (no contentLength when the server sends none), {"event":"Progress",
// "data":{"chunkLength":n}} and {"event":"Finished"} (once verified, or for
// download_and_install once installed). Nothing downloaded is unpacked before
// its signature verifies, and nothing is ever run by the updater itself.
#pragma once
#include <string>
#include <vector>

#include "core/app.h"
#include "core/dispatcher.h"

namespace updater {

inline constexpr const char* kProgressEvent = "updater-progress";

// The updater's part of the production context: settings from the compiled-in
// configuration, the platform's names and the folder an update replaces.
void fill_production_context(core::Context& c);

// Manifest platform keys in lookup order: with the bundle kind, then without
// ("linux-x86_64-folder", "linux-x86_64").
std::vector<std::string> platform_keys(const core::Context& ctx);

// A build run from its build tree answers "updates apply to installed copies; …"
// and asks no server.
core::Result check(core::App& app);
core::Result download(core::App& app);
core::Result install(core::App& app);
core::Result download_and_install(core::App& app);

// Removes the work folders that updates left beside the installed folder when
// they did not finish (the application ended while downloading or unpacking):
// ".<folder>.update-XXXXXX", owned by this user, that no running update holds.
// Done at start and before every check.
void remove_stale_work(const core::Context& ctx);

// Runs the built-in command `command` of the updater group in a task; false
// when the group has no such command.
bool invoke_builtin(core::App& app, const std::string& command, core::Resolver resolve);

// What a restart runs: the installed executable (an update has replaced it by
// now) with this process's own arguments.
std::vector<std::string> restart_argv(const core::Context& ctx);

}  // namespace updater
