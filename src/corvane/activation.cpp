/*
 * Gives the installation a lasting id and reports an activation with it by running the Corvane
 * program in the background. The command handler calls fire_app_activation, which settles the id
 * and the whole command line on the calling thread and hands them to a task. The task runs the
 * program and logs what came of it; no result travels back to the caller.
 */
#include "corvane/activation.h"

#include "base/files.h"
#include "base/ids.h"
#include "base/logging.h"
#include "base/process.h"
#include "base/tasks.h"
#include "base/text.h"
#include "core/consent.h"
#include "core/storage.h"
#include "corvane/corvane.h"
#include "platform/os.h"

namespace activation {

namespace fs = std::filesystem;

std::optional<std::string> install_id() {
  auto home = storage::home_dir();
  if (!home) return std::nullopt;
  fs::path file = *home / ".zudozudevu" / "install-id";
  if (auto text = files::read_file(file); text && text::is_valid_utf8(*text)) {
    // Trimming lets a file that ends in a newline still give the same id.
    std::string id(text::trim(*text));
    if (!id.empty()) return id;
  }
  std::string id = ids::uuid_v4();
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  (void)files::replace_file(file, id);
  return id;
}

// Three command words come first, then pairs of a flag and its value, so a new entry must keep
// each pair together.
std::vector<std::string> activation_args(const core::Context& ctx, const std::string& id) {
  return {"app",
          "activation",
          "create",
          "--installId",
          id,
          "--tosVersion",
          consent::kConsentVersion,
          "--appVersion",
          ZZ_VERSION,
          "--os",
          platform::os_name(ctx.os),
          "--arch",
          platform::arch_name(ctx.os)};
}

void fire_app_activation(const core::Context& ctx) {
  auto id = install_id();
  // Without a home folder there is no id, and the activation is skipped silently.
  if (!id) return;
  std::string bin = corvane::corvane_bin(ctx);
  std::vector<std::string> argv{bin};
  for (auto& a : activation_args(ctx, *id)) argv.push_back(std::move(a));
  // The task owns copies of the strings and holds no reference to ctx, which may be gone by the
  // time it runs.
  tasks::spawn([bin, argv = std::move(argv)] {
    proc::Options o;
    o.argv = argv;
    auto out = proc::run(o);
    // This branch means that the program could not be run; a non-zero exit reaches the line below
    // as its status.
    if (!out) {
      logging::line("app_activation", "spawn failed (bin=" + bin + "): " + out.error());
      return;
    }
    logging::line("app_activation", "bin=" + bin + " status=" + out->status.to_string() +
                                        " out=" + std::string(text::trim(text::utf8_lossy(out->out))) +
                                        " err=" + std::string(text::trim(text::utf8_lossy(out->err))));
  });
}

void register_commands(core::CommandTable& t) {
  t.add_sync("record_consent_activation", {}, [](core::App& a, const core::Args&) -> core::Result {
    fire_app_activation(a.ctx());
    // The null answer says only that the request was taken, not that the activation was recorded.
    return ojson(nullptr);
  });
}

}  // namespace activation
