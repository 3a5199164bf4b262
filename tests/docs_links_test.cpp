// The documentation's cross references: every relative link and #anchor in
// README.md, docs/*.md and the READMEs under tests/ must lead somewhere, and
// every path of the source tree that the pages name in code must exist. Pages
// get moved and split and files get renamed; a reader who follows a dead link
// or types a path that is gone is stuck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A page split into what a reader sees as prose and what is code: code spans
// and fenced blocks are blanked out of `prose` (same length, newlines kept),
// so links and headings are only found where they are rendered as such.
struct Page {
    std::string prose;
    std::vector<std::string> headings;  // text of each ATX heading outside code
    std::vector<std::string> code;      // contents of code spans and fenced blocks
};

bool starts_fence(const std::string& line)
{
    const auto first = line.find_first_not_of(' ');
    return first != std::string::npos && first < 4 && line.compare(first, 3, "```") == 0;
}

// Blanks inline code spans (a run of n backticks up to the next run of exactly
// n) in `text`, collecting their contents.
void mask_code_spans(std::string& text, std::vector<std::string>& code)
{
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '`') {
            ++i;
            continue;
        }
        size_t open_end = i;
        while (open_end < text.size() && text[open_end] == '`') ++open_end;
        const size_t n = open_end - i;
        size_t search = open_end;
        size_t close = std::string::npos;
        while (search < text.size()) {
            const size_t at = text.find('`', search);
            if (at == std::string::npos) break;
            size_t run_end = at;
            while (run_end < text.size() && text[run_end] == '`') ++run_end;
            if (run_end - at == n) {
                close = at;
                break;
            }
            search = run_end;
        }
        if (close == std::string::npos) {
            i = open_end;  // a lone backtick run is literal text
            continue;
        }
        code.push_back(text.substr(open_end, close - open_end));
        for (size_t k = i; k < close + n; ++k)
            if (text[k] != '\n') text[k] = ' ';
        i = close + n;
    }
}

Page parse_page(const std::string& text)
{
    Page page;
    std::istringstream in(text);
    std::string line;
    bool fenced = false;
    std::string fence_body;
    while (std::getline(in, line)) {
        if (starts_fence(line)) {
            if (fenced) page.code.push_back(fence_body);
            fence_body.clear();
            fenced = !fenced;
            page.prose += '\n';
            continue;
        }
        if (fenced) {
            fence_body += line + '\n';
            page.prose += '\n';
            continue;
        }
        static const std::regex heading(R"(^#{1,6}[ \t]+(.*?)[ \t#]*$)");
        std::smatch m;
        if (std::regex_match(line, m, heading)) page.headings.push_back(m[1]);
        page.prose += line + '\n';
    }
    mask_code_spans(page.prose, page.code);
    return page;
}

// The anchor a heading gets where the pages are rendered: its text as shown
// (link targets and emphasis marks dropped), lower-cased, keeping letters,
// digits, '-' and '_', each space a '-'.
std::string heading_anchor(const std::string& heading)
{
    static const std::regex link(R"(\[([^\]]*)\]\([^)]*\))");
    const std::string shown = std::regex_replace(heading, link, "$1");
    std::string anchor;
    for (const char c : shown) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '_' || u >= 0x80)
            anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// Every anchor on a page; a repeated heading gets -1, -2, ... as rendered.
std::set<std::string> page_anchors(const Page& page)
{
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    for (const auto& heading : page.headings) {
        const std::string base = heading_anchor(heading);
        const int n = seen[base]++;
        anchors.insert(n == 0 ? base : base + "-" + std::to_string(n));
    }
    return anchors;
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Problems with the links on one page; `page_path` is the page's file, other
// pages are read from the file system.
std::vector<std::string> link_problems(const fs::path& page_path, const Page& page)
{
    std::vector<std::string> problems;
    static const std::regex link(R"(\]\(([^)\s]*)(?:\s+"[^"]*")?\))");
    for (auto it = std::sregex_iterator(page.prose.begin(), page.prose.end(), link); it != std::sregex_iterator();
         ++it) {
        const std::string target = (*it)[1];
        if (target.empty()) {
            problems.push_back(page_path.string() + ": empty link target");
            continue;
        }
        if (std::regex_search(target, std::regex("^[a-zA-Z][a-zA-Z0-9+.-]*:"))) continue;  // https:, mailto:
        const auto hash = target.find('#');
        const std::string file = target.substr(0, hash);
        const std::string anchor = hash == std::string::npos ? "" : target.substr(hash + 1);
        const fs::path resolved = file.empty() ? page_path : page_path.parent_path() / file;
        if (!fs::exists(resolved)) {
            problems.push_back(page_path.string() + ": link to " + target + ": no such file " + resolved.string());
            continue;
        }
        if (anchor.empty()) continue;
        if (resolved.extension() != ".md") {
            problems.push_back(page_path.string() + ": link to " + target + ": an anchor into a file that is not a page");
            continue;
        }
        const auto anchors = page_anchors(file.empty() ? page : parse_page(read_text(resolved)));
        if (!anchors.count(anchor))
            problems.push_back(page_path.string() + ": link to " + target + ": no heading with anchor #" + anchor +
                               " in " + resolved.string());
    }
    return problems;
}

// Paths into the source tree named in code ("sim/", "tests/vm/vm-run
// --arch armhf") that do not exist under `root`. A path is a word that starts
// with one of the tree's top folders; build outputs (build/...) are not.
std::vector<std::string> path_problems(const fs::path& page_path, const Page& page, const fs::path& root)
{
    static const std::regex word(R"([^\s`'"()\[\]<>,;=|]+)");
    static const std::regex tree_path(R"(^(TCS34725|include|sim|linuxboard|tests|bench|cmake|packaging|\.ci|docs)/.*)");
    std::vector<std::string> problems;
    for (const auto& code : page.code) {
        for (auto it = std::sregex_iterator(code.begin(), code.end(), word); it != std::sregex_iterator(); ++it) {
            std::string path = it->str();
            while (!path.empty() && (path.back() == '.' || path.back() == ':')) path.pop_back();
            if (!std::regex_match(path, tree_path)) continue;
            if (!fs::exists(root / path))
                problems.push_back(page_path.string() + ": names " + path + ", which is not in the source tree");
        }
    }
    return problems;
}

std::vector<fs::path> documentation_pages(const fs::path& root)
{
    std::vector<fs::path> pages{root / "README.md"};
    for (const auto& entry : fs::directory_iterator(root / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    for (const auto& entry : fs::recursive_directory_iterator(root / "tests"))
        if (entry.path().filename() == "README.md") pages.push_back(entry.path());
    std::sort(pages.begin(), pages.end());
    return pages;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line + '\n';
    return text;
}

const fs::path kSourceDir = SOURCE_DIR;

TEST(Documentation, EveryRelativeLinkAndAnchorResolves)
{
    std::vector<std::string> problems;
    for (const auto& path : documentation_pages(kSourceDir)) {
        const auto found = link_problems(path, parse_page(read_text(path)));
        problems.insert(problems.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(Documentation, EverySourceTreePathNamedInCodeExists)
{
    std::vector<std::string> problems;
    for (const auto& path : documentation_pages(kSourceDir)) {
        const auto found = path_problems(path, parse_page(read_text(path)), kSourceDir);
        problems.insert(problems.end(), found.begin(), found.end());
    }
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// The checks themselves, on pages made for them: a check that finds nothing
// wrong on a broken page would pass forever.
class DocumentationCheck : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("docs-check-") + info->name() + "-" +
                                            std::to_string(static_cast<long>(::getpid())));
        fs::create_directories(dir_ / "docs");
        fs::create_directories(dir_ / "sim");
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
        return dir_ / name;
    }

    fs::path dir_;
};

TEST(DocumentationAnchors, FollowTheRenderedHeading)
{
    const struct {
        const char* heading;
        const char* anchor;
    } cases[] = {
        {"Tests against the real Linux kernel (VM tests)", "tests-against-the-real-linux-kernel-vm-tests"},
        {"On Linux's own interfaces, on any Linux board", "on-linuxs-own-interfaces-on-any-linux-board"},
        {"The Linux board: `tcs34725-monitor-linux`", "the-linux-board-tcs34725-monitor-linux"},
        {"The software PWM: `pwm_bench`", "the-software-pwm-pwm_bench"},
        {"See [the service](packaging.md#the-service)", "see-the-service"},
    };
    for (const auto& c : cases) EXPECT_EQ(heading_anchor(c.heading), c.anchor) << c.heading;

    const auto anchors = page_anchors(parse_page("# Notes\n## Notes\n```\n# not a heading\n```\n## Notes\n"));
    EXPECT_EQ(anchors, (std::set<std::string>{"notes", "notes-1", "notes-2"}));
}

TEST_F(DocumentationCheck, FindsDeadLinksAndAnchorsButNotLinksInCode)
{
    write("docs/other.md", "# Other page\n\n## Its settings\n");
    const auto page = write("README.md",
                            "# Top\n\n"
                            "[fine](docs/other.md#its-settings) and [also fine](#top), "
                            "[split over\nlines](docs/other.md) and [away](https://example.org/x).\n"
                            "[gone](docs/missing.md), [no such heading](docs/other.md#settings), "
                            "[not here](#bottom).\n"
                            "In code: `[a](docs/missing.md)` and\n```\n[b](#nowhere)\n```\n");
    const auto problems = link_problems(page, parse_page(read_text(page)));
    ASSERT_EQ(problems.size(), 3u) << joined(problems);
    EXPECT_NE(problems[0].find("docs/missing.md: no such file"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("no heading with anchor #settings"), std::string::npos) << problems[1];
    EXPECT_NE(problems[2].find("no heading with anchor #bottom"), std::string::npos) << problems[2];
}

TEST_F(DocumentationCheck, FindsSourceTreePathsThatAreGone)
{
    write("sim/board.h", "");
    const auto page = write("docs/page.md",
                            "Run `sim/board.h`, `build/bench/pwm_bench 1` and `/dev/i2c-1`; the folder `sim/`.\n"
                            "```\nsudo sim/gone --flag x\n```\nand `tests/vm/old-runner`.\n");
    const auto problems = path_problems(page, parse_page(read_text(page)), dir_);
    ASSERT_EQ(problems.size(), 2u) << joined(problems);
    EXPECT_NE(problems[0].find("names sim/gone,"), std::string::npos) << problems[0];
    EXPECT_NE(problems[1].find("names tests/vm/old-runner,"), std::string::npos) << problems[1];
}

}  // namespace
