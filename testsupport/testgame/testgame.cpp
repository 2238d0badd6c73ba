// A stand-in for the game in tests: records how it was started (arguments
// and working directory) as JSON lines in the file named by the environment
// variable CORVANTHIEL_TESTGAME_RECORD, then exits. When the variable
// CORVANTHIEL_TESTGAME_HOLD names a file, it first keeps running until that
// file exists (a minute at most), as a game that is being played. Published
// as Corvanthiel.exe in fixture releases.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      continue;
    }
    out += c;
  }
  return out + "\"";
}

#ifdef _WIN32
std::string utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}
#endif

// Runs on until the file named by CORVANTHIEL_TESTGAME_HOLD exists, if the
// variable is set; bounded, so that a test that fails never leaves it behind.
void holdOn() {
  const char* hold = std::getenv("CORVANTHIEL_TESTGAME_HOLD");
  if (hold == nullptr || *hold == '\0') return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::error_code ec;
  while (!std::filesystem::exists(std::filesystem::path(hold), ec) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  // The wide command line, so non-ASCII paths survive.
  int wargc = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
  for (int i = 1; i < wargc; ++i) args.push_back(utf8(wargv[i]));
  LocalFree(wargv);
  wchar_t cwd[32768];
  DWORD n = GetCurrentDirectoryW(32768, cwd);
  std::string dir = n > 0 ? utf8(cwd) : "";
  (void)argc;
  (void)argv;
#else
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  std::error_code ec;
  std::string dir = std::filesystem::current_path(ec).string();
#endif
  const char* record = std::getenv("CORVANTHIEL_TESTGAME_RECORD");
  if (record == nullptr || *record == '\0') {
    holdOn();
    return 0;
  }
  std::string line = "{\"cwd\":";
  line += jsonText(dir);
  line += ",\"args\":[";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ',';
    line += jsonText(args[i]);
  }
  line += "]}\n";
  // Written to a temporary name and renamed, so a reader never sees half a record.
  std::string temp = std::string(record) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (f == nullptr) return 1;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
  std::error_code ec2;
  std::filesystem::rename(temp, record, ec2);
  holdOn();
  return ec2 ? 1 : 0;
}
