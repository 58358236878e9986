#include "internal/app/launchbox.h"

#include <memory>
#include <utility>

#include "internal/base/ascii.h"
#include "internal/importer/launchbox.h"
#include "internal/platform/os.h"
#include "internal/proc/wincmd.h"

namespace veltrano::app {

namespace {

// The platform object as the runner sees it. LaunchBox, Big Box, their
// launcher and most emulators are Windows programs; on Linux they run under
// Wine, so a ".exe" starts as the first argument of "wine".
class osProcesses : public importer::ProcessOps {
 public:
  osProcesses(std::shared_ptr<platform::OS> os, std::string wine)
      : os_(std::move(os)), wine_(std::move(wine)) {}

  ::veltrano::Status Launch(const std::string& target, const std::string& args,
                            const std::string& dir) override {
#ifndef _WIN32
    // LaunchBox writes Windows command lines, where a backslash is part of a
    // path ("-L cores\x.dll", "D:\Roms\..."): split by Windows' rules, then
    // handed on word by word. On Windows the program splits them itself.
    const std::string words = shellWords(proc::SplitWindowsArgs(args));
    if (windowsProgram(target)) {
      std::string all = "'" + singleQuoted(target) + "'";
      if (!words.empty()) all += " " + words;
      return os_->Launch(wine_, all, dir);
    }
    return os_->Launch(target, words, dir);
#else
    return os_->Launch(target, args, dir);
#endif
  }
  ::veltrano::Status OpenURL(const std::string& url) override { return os_->OpenURL(url); }
  bool ProcessRunning(const std::vector<std::string>& names) override {
    return os_->ProcessRunning(names);
  }
  Result<int> RunWait(const std::string& program, const std::vector<std::string>& args,
                      std::chrono::milliseconds limit) override {
#ifndef _WIN32
    if (windowsProgram(program)) {
      std::vector<std::string> all = {program};
      all.insert(all.end(), args.begin(), args.end());
      // In the program's own folder, not Wine's: CLI_Launcher finds
      // LaunchBox's files from there.
      return os_->RunWait(wine_, all, limit, std::string(proc::ParentOf(program)));
    }
#endif
    return os_->RunWait(program, args, limit);
  }

 private:
  static bool windowsProgram(const std::string& path) {
    return ascii::Lower(proc::ExtensionOf(path)) == ".exe";
  }
  // The text inside single quotes of a shell word: each ' becomes '\''.
  static std::string singleQuoted(const std::string& s) {
    std::string out;
    for (char c : s) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out;
  }
  // Words as the platform's argument text, each single-quoted, so that it
  // reads back exactly these words.
  static std::string shellWords(const std::vector<std::string>& words) {
    std::string out;
    for (const auto& w : words) {
      if (!out.empty()) out += ' ';
      out += "'" + singleQuoted(w) + "'";
    }
    return out;
  }

  std::shared_ptr<platform::OS> os_;
  std::string wine_;
};

}  // namespace

std::shared_ptr<importer::ProcessOps> LaunchBoxProcesses(std::shared_ptr<platform::OS> os,
                                                         std::string wine) {
  return std::make_shared<osProcesses>(std::move(os), std::move(wine));
}

Result<std::vector<importer::Item>> LoadLaunchBox(App& a, const std::string& root,
                                                  bool items) {
  auto lb = std::make_shared<importer::LaunchBox>(root);
  Result<std::vector<importer::Item>> loaded = std::vector<importer::Item>{};
  if (items) {
    loaded = lb->Load();
  } else if (::veltrano::Status s = lb->LoadGames(); !s.ok()) {
    loaded = s.error();
  }
  if (!loaded.ok()) {
    a.Log->Printf("LaunchBox: {}", loaded.error().message());
    return loaded.error();
  }
  auto runner = std::make_shared<importer::LaunchBoxRunner>();
  runner->LB = std::move(lb);
  runner->OS = LaunchBoxProcesses(a.OS);
  logx::Logger* log = a.Log.get();
  config::Store* store = a.Store.get();
  runner->Log = [log](const std::string& line) { log->Print(line); };
  runner->OnLaunch = [log, store](const importer::LaunchBoxGame& game) {
    const std::string id = importer::MakeID("launchbox", game.ID);
    (void)store->Update([&](config::Config& c) {
      c.LastGame = id;
      return OK();
    });
    log->Printf("launched {} [{}]", game.Title, game.Platform);
  };
  a.Engine->SetLaunchBox(std::move(runner));
  return loaded;
}

importer::Importer LaunchBoxImporter(App& a, std::function<std::string()> detect) {
  App* self = &a;
  return [self, detect = std::move(detect)]() -> Result<std::vector<importer::Item>> {
    std::string root = self->Store->Get().Settings.LaunchBoxRoot;
    if (root.empty() && detect) {
      root = detect();
      if (!root.empty()) {
        (void)self->Store->Update([&](config::Config& c) {
          c.Settings.LaunchBoxRoot = root;
          return OK();
        });
      }
    }
    if (root.empty()) return Error(std::string(importer::kLaunchBoxFolderFirst));
    return LoadLaunchBox(*self, root);
  };
}

}  // namespace veltrano::app
