// docs/architecture.md names only what exists: every file, folder and glob it names is in the
// tree, every code name it quotes is a word of the sources, and a name quoted right before a file
// ("`CallBuiltin` (`script/vm/call_builtin.cpp`)") is a word of that file. A move or a rename that
// leaves the page behind fails here.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kRoot = ENGINE_SOURCE_DIR;

// Folders whose files may be named by the page (the build folders and docs/ are not).
const char* const kSourceFolders[] = {"platform", "core",  "fs",    "graphics", "audio", "net",    "script",
                                      "shell",    "tools", "tests", "bench",    "fuzz",  "scripts"};

// Placeholders of the page's examples, not names of the code.
const std::set<std::string> kPlaceholders = {"Suite", "Test", "Name", "name", "family", "folder", "layer"};

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void AddWords(const std::string& text, std::set<std::string>* words) {
  size_t i = 0;
  while (i < text.size()) {
    if (!IsWordChar(text[i])) {
      i++;
      continue;
    }
    size_t start = i;
    while (i < text.size() && IsWordChar(text[i])) i++;
    words->insert(text.substr(start, i - start));
  }
}

// The page without its fenced blocks (shell commands), on one line per paragraph.
std::string PageProse() {
  std::istringstream in(ReadText(kRoot / "docs" / "architecture.md"));
  std::string line, prose;
  bool fenced = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) prose += line + "\n";
  }
  return prose;
}

std::vector<std::string> CodeSpans(const std::string& text) {
  std::vector<std::string> spans;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
    size_t close = text.find('`', open + 1);
    if (close == std::string::npos) break;
    spans.push_back(text.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return spans;
}

bool HasExtension(const std::string& s) {
  static const std::regex kFile(R"(.*[A-Za-z0-9_]\.(cpp|h|inc|c|py|sh|md|txt)$)");
  return std::regex_match(s, kFile);
}

// A span that names a file, folder or glob (and is not a command line or a pattern with
// placeholders such as `builtins_<family>.cpp`).
bool IsPath(const std::string& s) {
  if (s.find_first_of(" <") != std::string::npos || s.empty() || s[0] == '.') return false;
  return s.find('/') != std::string::npos || HasExtension(s);
}

// Files matched by `folder/*.ext` style globs: one `*` in the last component.
std::vector<fs::path> Glob(const fs::path& pattern) {
  std::vector<fs::path> found;
  const std::string name = pattern.filename().string();
  const size_t star = name.find('*');
  const fs::path folder = pattern.parent_path();
  if (star == std::string::npos || !fs::is_directory(folder)) return found;
  const std::string head = name.substr(0, star), tail = name.substr(star + 1);
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string n = entry.path().filename().string();
    if (n.size() >= head.size() + tail.size() && n.compare(0, head.size(), head) == 0 &&
        n.compare(n.size() - tail.size(), tail.size(), tail) == 0)
      found.push_back(entry.path());
  }
  return found;
}

struct Tree {
  std::set<std::string> words;                       // every word of the sources
  std::multimap<std::string, fs::path> by_filename;  // file name -> its paths
};

const Tree& SourceTree() {
  static const Tree tree = [] {
    Tree t;
    AddWords(ReadText(kRoot / "CMakeLists.txt"), &t.words);
    for (const char* folder : kSourceFolders) {
      for (const auto& entry : fs::recursive_directory_iterator(kRoot / folder)) {
        if (!entry.is_regular_file()) continue;
        t.by_filename.emplace(entry.path().filename().string(), entry.path());
        const std::string ext = entry.path().extension().string();
        if (ext == ".cpp" || ext == ".h" || ext == ".inc" || ext == ".c" || ext == ".py" || ext == ".sh")
          AddWords(ReadText(entry.path()), &t.words);
      }
    }
    return t;
  }();
  return tree;
}

// The files a path span names: a path from the root, a path inside `base` (a table row's layer)
// or inside one of the layer folders, or a bare file name found under `base` (or anywhere).
std::vector<fs::path> Resolve(const std::string& span, const fs::path& base) {
  std::string s = span;
  if (s.size() > 3 && s.compare(s.size() - 3, 3, "...") == 0) s.resize(s.size() - 3);
  std::vector<fs::path> candidates = {kRoot / s};
  if (!base.empty()) candidates.push_back(kRoot / base / s);
  for (const char* folder : kSourceFolders) candidates.push_back(kRoot / folder / s);
  for (const fs::path& c : candidates) {
    if (s.find('*') != std::string::npos) {
      std::vector<fs::path> matched = Glob(c);
      if (!matched.empty()) return matched;
    } else if (fs::exists(c)) {
      return {c};
    }
  }
  if (s.find('/') != std::string::npos) return {};
  std::vector<fs::path> found;
  auto [first, last] = SourceTree().by_filename.equal_range(s);
  for (auto it = first; it != last; ++it) {
    const std::string rel = fs::relative(it->second, kRoot).string();
    if (base.empty() || rel.rfind(base.string(), 0) == 0) found.push_back(it->second);
  }
  return found;
}

// The code names of a span: `SoundBuffer::Play` gives SoundBuffer and Play, `g_services.Name`
// gives g_services, `RowOperation<row>` gives RowOperation, `OpenAudioOut(want, ...)` gives
// OpenAudioOut, `#trap` gives trap. A command line (`ctest -R`) gives none.
std::vector<std::string> CodeNames(const std::string& span) {
  static const std::regex kHead(R"(^#?([A-Za-z_]\w*(?:(?:::|\.)[A-Za-z_]\w*)*))");
  static const std::regex kCommand(R"(^[\w-]+ +-)");
  std::vector<std::string> names;
  std::smatch m;
  if (IsPath(span) || std::regex_search(span, kCommand) || !std::regex_search(span, m, kHead)) return names;
  std::string head = m[1];
  for (size_t start = 0; start <= head.size();) {
    size_t end = head.find_first_of(":.", start);
    if (end == std::string::npos) end = head.size();
    std::string part = head.substr(start, end - start);
    const bool placeholder = kPlaceholders.count(part) || (end < span.size() && span[end] == '<' && part.back() == '_');
    if (!part.empty() && !placeholder) names.push_back(part);
    start = end + (head.compare(end, 2, "::") == 0 ? 2 : 1);
  }
  return names;
}

bool FileHasWord(const fs::path& file, const std::string& word) {
  std::set<std::string> words;
  AddWords(ReadText(file), &words);
  return words.count(word) != 0;
}

TEST(ArchitecturePage, NamesFilesAndFoldersThatExist) {
  std::istringstream in(PageProse());
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> spans = CodeSpans(line);
    // In the layers' table, file names are inside the row's own folder.
    const fs::path base = line.rfind("|", 0) == 0 && !spans.empty() && IsPath(spans[0]) ? fs::path(spans[0]) : "";
    for (const std::string& span : spans) {
      if (!IsPath(span) || span.rfind("build/", 0) == 0) continue;  // build/ is made by the build
      EXPECT_FALSE(Resolve(span, base).empty())
          << "docs/architecture.md names `" << span << "`, which is not in the tree";
    }
  }
}

// A test or benchmark program is named after its folder or file: test_<folder>, bench_<file>.
bool IsProgramOfTheTree(const std::string& name) {
  if (name.rfind("test_", 0) == 0) return fs::is_directory(kRoot / "tests" / name.substr(5));
  if (name.rfind("bench_", 0) == 0) return fs::exists(kRoot / "bench" / (name.substr(6) + ".cpp"));
  return false;
}

TEST(ArchitecturePage, CodeNamesAreWordsOfTheSources) {
  for (const std::string& span : CodeSpans(PageProse())) {
    for (const std::string& name : CodeNames(span))
      EXPECT_TRUE(SourceTree().words.count(name) || IsProgramOfTheTree(name))
          << "docs/architecture.md names `" << name << "` (in `" << span << "`), which no source file has";
  }
}

// "`Name` (`file`", "`Name`, `file`" and "`Name` in `file`": the name is in that file; and
// "`glob`: `A`, `B`" lists names of the files the glob matches.
TEST(ArchitecturePage, NamesQuotedBesideAFileAreInThatFile) {
  std::string prose = PageProse();
  for (char& c : prose)
    if (c == '\n') c = ' ';
  static const std::regex kNameThenFile(R"(`([^`]+)`\s*(?:\(|,|\sin)\s*`([^`]+)`)");
  int pairs = 0;
  for (std::sregex_iterator it(prose.begin(), prose.end(), kNameThenFile), end; it != end; ++it) {
    const std::string name = (*it)[1], file = (*it)[2];
    if (!IsPath(file) || file.back() == '/' || IsPath(name)) continue;
    std::vector<fs::path> files = Resolve(file, "");
    ASSERT_EQ(files.size(), 1u) << "`" << file << "` names one file";
    for (const std::string& word : CodeNames(name))
      EXPECT_TRUE(FileHasWord(files[0], word)) << "docs/architecture.md places `" << word << "` in `" << file << "`";
    pairs++;
  }
  EXPECT_GT(pairs, 10);  // the pattern still matches the page's way of writing

  static const std::regex kGlobThenNames(R"(`([^`]*\*[^`]*)`:((?:\s*`[^`]+`,?)+))");
  for (std::sregex_iterator it(prose.begin(), prose.end(), kGlobThenNames), end; it != end; ++it) {
    std::vector<fs::path> files = Resolve((*it)[1], "");
    ASSERT_FALSE(files.empty()) << (*it)[1];
    for (const std::string& span : CodeSpans((*it)[2])) {
      for (const std::string& word : CodeNames(span)) {
        bool found = false;
        for (const fs::path& f : files) found = found || FileHasWord(f, word);
        EXPECT_TRUE(found) << "docs/architecture.md places `" << word << "` in `" << (*it)[1] << "`";
      }
    }
  }
}

}  // namespace
