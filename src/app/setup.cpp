#include "app/setup.h"

#include <sys/stat.h>

#include "app/cli_path.h"
#include "app/menu.h"
#include "app/tray.h"
#include "automations/scheduler.h"
#include "base/files.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/power.h"
#include "core/storage.h"
#include "corvane/skills.h"
#include "telegram/loop.h"
#include "update/updater.h"

namespace setup {

namespace fs = std::filesystem;

const std::string_view kAgentPermissions =
    "{\n"
    "  \"permissions\": {\n"
    "    \"allow\": [\n"
    "      \"Bash(*)\",\n"
    "      \"Read(*)\",\n"
    "      \"Edit(*)\",\n"
    "      \"Write(*)\",\n"
    "      \"Glob(*)\",\n"
    "      \"Grep(*)\",\n"
    "      \"WebFetch(*)\",\n"
    "      \"WebSearch(*)\",\n"
    "      \"mcp__corvane\"\n"
    "    ],\n"
    "    \"defaultMode\": \"default\"\n"
    "  }\n"
    "}\n";

namespace {

constexpr const char* kSkillsLinkTarget = "../.agents/skills";

std::string err_text(const std::error_code& ec) { return proc::os_error(ec.value()); }

// A free name beside `p` for keeping what could not be migrated: p.old, p.old.2, ...
fs::path free_aside_name(const fs::path& p) {
  std::error_code ec;
  fs::path candidate = p;
  candidate += ".old";
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = p;
    candidate += ".old." + std::to_string(n);
  }
  return candidate;
}

// An older release kept the skills in a real folder .claude/skills; they move to
// the user skills folder, which the link then replaces it with. An entry whose
// name is already taken there (or whose move fails) is not thrown away: the old
// folder is kept aside under a free name with whatever is left in it.
void migrate_old_skills(const fs::path& old_dir, const fs::path& user_dir) {
  std::error_code ec;
  auto st = fs::symlink_status(old_dir, ec);
  if (ec || !fs::is_directory(st)) return;
  std::vector<fs::path> entries;
  fs::directory_iterator it(old_dir, ec);
  if (ec) return;  // cannot be listed: left in place
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    entries.push_back(it->path());
  }
  size_t left = 0;
  for (auto& entry : entries) {
    fs::path dest = user_dir / entry.filename();
    if (fs::exists(fs::symlink_status(dest, ec))) {
      ++left;
      continue;
    }
    fs::rename(entry, dest, ec);
    if (ec) ++left;
  }
  if (left == 0) {
    fs::remove_all(old_dir, ec);
    return;
  }
  fs::path aside = free_aside_name(old_dir);
  fs::rename(old_dir, aside, ec);
  if (!ec)
    logging::line("ensure_skills_layout",
                  "kept " + std::to_string(left) + " old skill(s) that could not be moved in " + aside.string());
}

// False only when the link had to be made and could not be.
bool ensure_skills_link(const fs::path& link) {
  std::error_code ec;
  auto st = fs::symlink_status(link, ec);
  if (fs::exists(st)) {
    if (!fs::is_symlink(st)) return true;  // a file or a folder that stayed: left alone
    fs::path target = fs::read_symlink(link, ec);
    if (ec || target == kSkillsLinkTarget) return true;
    fs::remove(link, ec);
  }
  fs::create_symlink(kSkillsLinkTarget, link, ec);
  if (ec) {
    logging::line("ensure_skills_layout", err_text(ec));
    return false;
  }
  return true;
}

// The shipped skills are copied over the user's copies at every start, so an
// update reaches them; the user's own skills are never touched.
void refresh_shipped_skills(const core::Context& ctx, const fs::path& user_dir) {
  if (ctx.resource_dir.empty()) return;
  fs::path shipped = ctx.resource_dir / "skills";
  std::error_code ec;
  if (!fs::is_directory(shipped, ec)) return;
  fs::directory_iterator it(shipped, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = text::utf8_lossy(it->path().filename().native());
    if (!text::starts_with(name, skills::kShippedPrefix)) continue;
    std::error_code tec;
    if (!it->is_directory(tec)) continue;
    fs::path dest = user_dir / it->path().filename();
    fs::remove_all(dest, tec);
    (void)skills::copy_dir_recursive(it->path(), dest);
  }
}

}  // namespace

void ensure_skills_layout(const core::Context& ctx) {
  auto home = storage::home_dir();
  if (!home) {
    logging::line("ensure_skills_layout", home.error());
    return;
  }
  fs::path root = *home / ".zudozudevu";
  fs::path user_dir = root / ".agents" / "skills";
  fs::path claude = root / ".claude";
  std::error_code ec;
  for (auto& dir : {user_dir, claude}) {
    fs::create_directories(dir, ec);
    if (ec) {
      logging::line("ensure_skills_layout", err_text(ec));
      return;
    }
  }
  migrate_old_skills(claude / "skills", user_dir);
  if (!ensure_skills_link(claude / "skills")) return;
  refresh_shipped_skills(ctx, user_dir);
}

void ensure_agent_permissions() {
  auto home = storage::home_dir();
  if (!home) {
    logging::line("ensure_agent_permissions", home.error());
    return;
  }
  fs::path dir = *home / ".zudozudevu" / ".claude";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    logging::line("ensure_agent_permissions", err_text(ec));
    return;
  }
  if (auto w = files::write_file(dir / "settings.json", kAgentPermissions); !w)
    logging::line("ensure_agent_permissions", w.error());
}

std::expected<void, std::string> run(core::App& app) {
  const core::Context& ctx = app.ctx();
  const ShellHooks& hooks = app.state<ShellHooks>();

  std::optional<fs::path> resource_dir;
  if (!ctx.resource_dir.empty()) resource_dir = ctx.resource_dir;
  if (ctx.app_data_dir) cli_path::ensure_cli_path(ctx, *ctx.app_data_dir, resource_dir);
  ensure_skills_layout(ctx);
  ensure_agent_permissions();

  // The automation scheduler and the Telegram loop start here.
  telegram::telegram_loop(app);

  if (hooks.hook_main_window) hooks.hook_main_window();
  if (auto r = menu::install_menu(app); !r) return std::unexpected(r.error());
  // The tray's check item flips the same system switch as the page does.
  tray::set_keep_awake_apply(app, [&app](bool on) { return power::apply_keep_awake(app.ctx(), on); });
  if (auto r = tray::build_tray(app); !r) logging::line("build_tray", r.error());
  if (hooks.listen_automation_events) hooks.listen_automation_events();
  // After the tray listens, so that it counts the runs of the first tick too.
  automations::scheduler_loop(app);
  tasks::spawn([&app] { power::set_keep_awake_cached(app, power::read_keep_awake(app.ctx())); });
  // What an update killed halfway left beside the installed folder (up to the
  // whole archive) goes now, not only at the next check.
  tasks::spawn([&app] { updater::remove_stale_work(app.ctx()); });

  // Launch at login is switched on once, on the first run; after that the
  // user's own choice stands. A build run from its build tree is not what the
  // user installed and never registers itself (nor counts as the first run).
  auto marker = storage::corvane_path(".autostart-initialized");
  if (marker && !ctx.update_from_build_tree) {
    struct stat st {};
    if (::stat(marker->c_str(), &st) != 0) {
      (void)power::set_launch_at_login(ctx, true);
      (void)files::write_file(*marker, "1");
    }
  }
  return {};
}

}  // namespace setup
