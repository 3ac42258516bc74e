// orlinde-setup: installs the application for all users (program folder, uninstaller,
// shortcuts, firewall rule, uninstall entry), clears the earlier edition, and removes
// everything again when started with --uninstall. It talks to the user only through
// message boxes and changes the system only through the system's own tools.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "folder_removal.h"
#include "image.h"
#include "msgbox.h"
#include "platform/process.h"
#include "platform/system.h"
#include "system_tools.h"
#include "util/error.h"

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
constexpr bool kOnWindows = true;
#else
constexpr bool kOnWindows = false;
#endif

const std::string kProduct = ORL_PRODUCT_NAME;
const std::string kVersion = ORL_PRODUCT_VERSION;
const std::string kTagline = ORL_PRODUCT_TAGLINE;
const std::string kVendor = ORL_VENDOR_NAME;
const std::string kVendorWeb = ORL_VENDOR_WEB;
const std::string kVendorPhone = ORL_VENDOR_PHONE;

const std::string kTitle = kProduct + " Setup";
const std::string kAppExe = kProduct + ".exe";
const std::string kShortcutName = kProduct + ".lnk";
const std::string kUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + kProduct;

// The product's earlier edition, cleared before every installation.
const std::string kOldFolder = "Veltrane Orlinde";
const std::string kOldShortcutName = "Veltrane Orlinde.lnk";
const std::string kOldExe = "VeltraneOrlinde.exe";
const std::string kOldRule = "Veltrane Orlinde";
const std::string kOldUninstallKey =
    "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VeltraneOrlinde";

constexpr unsigned kStyleQuestion = kMbYesNo | kMbIconQuestion;  // 36
constexpr unsigned kStyleInfo = kMbOk | kMbIconInformation;      // 64
constexpr unsigned kStyleError = kMbOk | kMbIconError;           // 16

// Adds the foreground and topmost flags to every box, and every box carries the setup title.
int msg(const std::string& text, unsigned style) {
  return showMessageBox(kTitle, text, style | kMbSetForeground | kMbTopmost);
}

// Runs a system tool to its end with a hidden window; an error when it cannot be
// started or ends with a non-zero exit code.
Status run(const std::string& tool, std::vector<std::string> args) {
  // A start failure keeps runProcess's error; a non-zero code becomes, for example, "exit status
  // 1".
  Result<int> code = runProcess(Command{systemToolPath(tool), std::move(args), /*hidden=*/true});
  if (!code) return fail(code.error());
  if (*code != 0) return fail("exit status " + std::to_string(*code));
  return {};
}

std::string envOrEmpty(const char* name) { return getEnv(name).value_or(""); }

std::string joinAll(std::string base, const std::vector<std::string>& parts) {
  for (const std::string& p : parts) base = joinPath(base, p);
  return base;
}

std::string programFiles() {
  std::string pf = envOrEmpty("ProgramFiles");
  // Falls back to the usual folder when ProgramFiles is unset or empty.
  return pf.empty() ? "C:\\Program Files" : pf;
}

std::string installDir() { return joinPath(programFiles(), kProduct); }

// The all-users Desktop and Start-menu folders take PUBLIC and ProgramData as they
// are, without a fallback.
std::string desktopLnk(const std::string& name) {
  return joinAll(envOrEmpty("PUBLIC"), {"Desktop", name});
}

std::string startLnk(const std::string& name) {
  return joinAll(envOrEmpty("ProgramData"),
                 {"Microsoft", "Windows", "Start Menu", "Programs", name});
}

// Paths are UTF-8 text throughout; the file system takes them in its own encoding.
fs::path fsPath(const std::string& utf8) {
  // Building from a u8string makes the bytes be read as UTF-8 rather than in the narrow locale
  // encoding, which matters on Windows for non-ASCII folder names.
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::FILE* openFile(const std::string& path, bool forWriting) {
#ifdef _WIN32
  // On Windows the wide form is needed for non-ASCII paths; elsewhere the UTF-8 bytes go to fopen
  // as they are.
  return _wfopen(fsPath(path).c_str(), forWriting ? L"wb" : L"rb");
#else
  return std::fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
}

void removeFile(const std::string& path) {
  std::error_code ec;
  // Errors, including a missing file, are ignored: the error_code overload reports instead of
  // throwing.
  fs::remove(fsPath(path), ec);
}

// A PowerShell single-quoted literal. PowerShell also reads the typographic single
// quotes U+2018 to U+201B as quote marks, so those are doubled like the ASCII one.
std::string psLiteral(const std::string& s) {
  std::string out = "'";
  for (size_t i = 0; i < s.size(); ++i) {
    // A typographic quote is the three UTF-8 bytes E2 80 98 to E2 80 9B; the length check keeps
    // s[i + 2] inside the string.
    const bool typographic = s.compare(i, 2, "\xE2\x80") == 0 && i + 2 < s.size() &&
                             static_cast<unsigned char>(s[i + 2]) >= 0x98 &&
                             static_cast<unsigned char>(s[i + 2]) <= 0x9B;
    if (typographic) {
      // Doubles the three-byte quote, e.g. one U+2019 becomes two, and i += 2 plus the loop step
      // moves past it.
      out.append(s, i, 3).append(s, i, 3);
      i += 2;
    } else {
      out += s[i];
      if (s[i] == '\'') out += '\'';
    }
  }
  return out + "'";
}

Status makeShortcut(const std::string& lnk, const std::string& target,
                    const std::string& workDir) {
  // Each value is passed through psLiteral; IconLocation "<program>,0" names the first icon in the
  // program file.
  const std::string script =
      "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + psLiteral(lnk) +
      ");$s.TargetPath=" + psLiteral(target) +
      ";$s.WorkingDirectory=" + psLiteral(workDir) +
      ";$s.IconLocation=" + psLiteral(target + ",0") +
      ";$s.Description=" + psLiteral(kProduct + " by " + kVendor) + ";$s.Save()";
  return run("powershell", {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                            "-Command", script});
}

// A taskkill failure, e.g. when the program is not running, is ignored.
void stopApp() {
  (void)run("taskkill", {"/F", "/IM", kAppExe});
  std::this_thread::sleep_for(std::chrono::milliseconds(700));  // Windows releases the file
}

// Each step ignores its failure, so a computer without the earlier edition installs normally.
void removeOld() {
  (void)run("taskkill", {"/F", "/IM", kOldExe});
  removeAll(joinPath(programFiles(), kOldFolder));
  removeFile(desktopLnk(kOldShortcutName));
  removeFile(startLnk(kOldShortcutName));
  (void)run("netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + kOldRule});
  (void)run("reg", {"delete", kOldUninstallKey, "/f", "/reg:64"});
}

std::string errnoText(const std::string& op, const std::string& path, int err) {
  return op + " " + path + ": " + std::generic_category().message(err);
}

constexpr fs::perms kPerm755 = fs::perms::owner_all | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read |
                               fs::perms::others_exec;

// Creates the folder and its missing parents, each with permission bits 0755.
Status makeDirs(const std::string& folder) {
  const fs::path dir = fsPath(folder);
  std::vector<fs::path> missing;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec;
    // create_directory returns false without an error when the folder already exists, e.g. made
    // meanwhile, so only a set error code fails.
    if (!fs::create_directory(*it, ec) && ec) {
      return fail("mkdir " + utf8(*it) + ": " + ec.message());
    }
    fs::permissions(*it, kPerm755, ec);
  }
  std::error_code ec;
  // Catches a target path that exists as a file, which the upward walk treated as already present.
  if (!fs::is_directory(dir, ec)) {
    const std::error_code notDir = std::make_error_code(std::errc::not_a_directory);
    return fail("mkdir " + folder + ": " + notDir.message());
  }
  return {};
}

Status writeImage(const std::string& path) {
  std::FILE* f = openFile(path, true);
  if (f == nullptr) return fail(errnoText("open", path, errno));
  const std::span<const unsigned char> image = applicationImage();
  const size_t written = std::fwrite(image.data(), 1, image.size(), f);
  // errno is saved before fclose, which could overwrite it.
  const int writeErr = errno;
  const bool closed = std::fclose(f) == 0;
  // A short write is reported before a close failure, each with its own errno.
  if (written != image.size()) return fail(errnoText("write", path, writeErr));
  if (!closed) return fail(errnoText("close", path, errno));
  std::error_code ec;
  fs::permissions(fsPath(path), kPerm755, ec);
  return {};
}

// Copies the running setup program beside the application as its uninstaller (a new
// file gets the bits 0666 less the umask); a failure leaves the installation without
// one and is not reported.
void copySelf(const std::string& target) {
  const std::string self = executablePath();
  if (self.empty()) return;
  std::FILE* in = openFile(self, false);
  if (in == nullptr) return;
  std::FILE* out = openFile(target, true);
  if (out != nullptr) {
    // Copies in 64 KiB blocks until fread returns 0 or a write falls short.
    std::vector<char> buf(1 << 16);
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0) {
      if (std::fwrite(buf.data(), 1, n, out) != n) break;
    }
    std::fclose(out);
  }
  std::fclose(in);
}

Status install() {
  const std::string dir = installDir();
  const std::string app = joinPath(dir, kAppExe);
  // The folder is made before the running program is stopped, so a failure here leaves the
  // existing installation untouched.
  if (Status s = makeDirs(dir); !s) {
    return fail(Error::wrap("cannot create " + dir + ": ", s.error()));
  }

  // The running program is stopped so its file can be overwritten, and the earlier edition is
  // cleared, before the image is written.
  stopApp();
  removeOld();

  if (Status s = writeImage(app); !s) {
    return fail(Error::wrap("cannot write the program file (is it still open?): ", s.error()));
  }
  copySelf(joinPath(dir, "Uninstall.exe"));

  // A desktop shortcut failure ends the installation, while a Start-menu one is ignored; the
  // closing message sends the user to the desktop icon.
  if (Status s = makeShortcut(desktopLnk(kShortcutName), app, dir); !s) {
    return fail(Error::wrap("could not create the desktop shortcut: ", s.error()));
  }
  (void)makeShortcut(startLnk(kShortcutName), app, dir);

  (void)run("netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + kProduct});
  (void)run("netsh", {"advfirewall", "firewall", "add", "rule", "name=" + kProduct, "dir=in",
                      "action=allow", "program=" + app, "enable=yes", "profile=any"});

  // Values written under the uninstall key, one reg add per value, each failure ignored.
  struct Value {
    const char* name;
    const char* type;
    std::string data;
  };
  // UninstallString quotes the uninstaller path so a folder with spaces stays one argument before
  // --uninstall; EstimatedSize is in KiB, e.g. 5,242,880 bytes gives 5242880 >> 10 = 5120.
  const Value values[] = {
      {"DisplayName", "REG_SZ", kProduct},
      {"DisplayVersion", "REG_SZ", kVersion},
      {"Publisher", "REG_SZ", kVendor},
      {"DisplayIcon", "REG_SZ", app},
      {"InstallLocation", "REG_SZ", dir},
      {"UninstallString", "REG_SZ", "\"" + joinPath(dir, "Uninstall.exe") + "\" --uninstall"},
      {"URLInfoAbout", "REG_SZ", kVendorWeb},
      {"HelpTelephone", "REG_SZ", kVendorPhone},
      {"NoModify", "REG_DWORD", "1"},
      {"NoRepair", "REG_DWORD", "1"},
      {"EstimatedSize", "REG_DWORD", std::to_string(applicationImage().size() >> 10)},
  };
  for (const Value& v : values) {
    (void)run("reg", {"add", kUninstallKey, "/v", v.name, "/t", v.type, "/d", v.data, "/f",
                      "/reg:64"});
  }
  return {};
}

int uninstall() {
  // Anything but Yes, including a closed box, leaves the computer unchanged.
  if (msg("Remove " + kProduct + " from this computer?", kStyleQuestion) != kIdYes) return 0;
  stopApp();
  removeFile(desktopLnk(kShortcutName));
  removeFile(startLnk(kShortcutName));
  (void)run("netsh", {"advfirewall", "firewall", "delete", "rule", "name=" + kProduct});
  (void)run("reg", {"delete", kUninstallKey, "/f", "/reg:64"});
  const std::string dir = installDir();
  // Only the program file is deleted here; the running uninstaller lives in the folder, so the
  // folder is left for the delayed cmd.
  removeFile(joinPath(dir, kAppExe));
  // The message is shown before the removal starts, while the folder still exists.
  msg(kProduct + " has been removed.", kStyleInfo);
  // With nullopt the folder stays in place without a message; the command is started, not waited
  // for, and this process then returns.
  if (std::optional<Command> removal = folderRemovalCommand(dir, kOnWindows)) {
    // The bare "cmd" is replaced by its system tool path.
    removal->program = systemToolPath(removal->program);
    (void)startProcess(*removal);
  }
  return 0;
}

bool equalsNoCase(const char* a, const char* b) {
  // Folds only ASCII letters; the loop stops at the first end, and the final check makes a prefix
  // unequal, so "--uninstal" does not match.
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(*a) != lower(*b)) return false;
  }
  return *a == *b;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // Any argument equal to --uninstall in any letter case, e.g. --UNINSTALL, runs the
    // uninstaller, and the other arguments are ignored.
    if (equalsNoCase(argv[i], "--uninstall")) return uninstall();
  }

  const std::string question = kProduct + " " + kVersion + "\n\n" + kTagline +
                               "\n\nThis will install the program to:\n" + installDir() +
                               "\n\n" +
                               "A shortcut will be added to the Desktop and Start Menu.\n\n"
                               "Install now?";
  if (msg(question, kStyleQuestion) != kIdYes) return 0;

  if (Status s = install(); !s) {
    msg("Installation failed:\n\n" + s.error().message + "\n\nPlease contact " + kVendor +
            ": " + kVendorPhone,
        kStyleError);
    return 1;
  }
  msg(kProduct + " has been installed.\n\nOpen it any time from the \"" + kProduct +
          "\" icon on your Desktop.",
      kStyleInfo);
  (void)startProcess(
      Command{systemToolPath("explorer.exe"), {joinPath(installDir(), kAppExe)}, false});
  return 0;
}
