#include "support/fake_agents.h"

namespace testenv {

namespace {
std::string make_fake_dir(const TempDir& d, std::initializer_list<std::string> names) {
  for (const auto& n : names) fs::create_symlink(fakes_dir() / n, d.path() / n);
  return d.path().string();
}
}  // namespace

FakePath::FakePath(std::initializer_list<std::string> names) : env_("PATH", make_fake_dir(dir_, names)) {}

std::vector<std::string> recorded_args(const fs::path& file) {
  std::string all = read(file);
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i] == '\0') {
      out.push_back(all.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::vector<std::string> to_lines(const std::vector<backend::AgentEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(backend::to_json(e).dump());
  return out;
}

std::vector<std::string> parse_all(backend::EventParser& p, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    for (auto& s : to_lines(p.push(l))) out.push_back(std::move(s));
  return out;
}

}  // namespace testenv
