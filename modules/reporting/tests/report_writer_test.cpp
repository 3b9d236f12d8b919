/*
 * Checks the files that write_report_file leaves on disk and the Word markup that
 * render_word_document produces. The writing tests share a fixture with a temporary folder and
 * compare the bytes read back with the renderer's own output or with expected fragments. The
 * footer tests need no disk and follow the ids inside the document from the page rule to the
 * footer it names. Failure cases check both the reported code and that existing files and folders
 * are left as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "report_fixture.h"
#include "tyx/reporting/report_html.h"
#include "tyx/reporting/report_writer.h"
#include "tyx/testing/temp_dir.h"

namespace {

using namespace tyx::reporting;
namespace fs = std::filesystem;

// Returns the request by value, so a test can change format, page or footer options without
// affecting another.
ReportRequest fixture_request_html() { return tyx::reporting::testing::fixture_request(); }

// GoogleTest constructs this fixture anew for each TEST_F, so no test sees files written by
// another one.
class ReportWriter : public ::testing::Test {
protected:
    // Binary mode keeps line endings as they are, which the exact comparison with the rendered
    // text needs. A file that cannot be opened reads as an empty string.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    tyx::testing::TempDir dir_{"report-writer"};
};

TEST_F(ReportWriter, WritesHtmlExactlyAndReplacesAnEarlierFile) {
    ReportRequest request = fixture_request_html();
    const fs::path target = dir_.path() / "a" / "b" / "report.html";  // missing folders are created
    fs::create_directories(target.parent_path());
    // The old content is made very long so that a write without truncation would leave a tail of x
    // behind the report. The unnamed stream closes at the end of the statement, before the report
    // is written.
    std::ofstream(target) << std::string(500000, 'x');
    const ReportExportResult result = write_report_file(request, target.string());
    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.outputPath, target.string());
    EXPECT_EQ(result.message, "point-analysis-html -> prj-001");
    EXPECT_TRUE(result.errors.empty());
    EXPECT_EQ(read(target), render_report_html(request));

    // Neither parent folder exists here, unlike above, where the test created them to plant the
    // earlier file.
    const fs::path nested = dir_.path() / "new" / "deeper" / "r.html";
    EXPECT_TRUE(write_report_file(request, nested.string()).success);
    EXPECT_TRUE(fs::is_regular_file(nested));
}

TEST_F(ReportWriter, WordFilePageRule) {
    ReportRequest request = fixture_request_html();
    request.options.formatCode = 2;
    // Margin names must match exactly: "Wide" and "wide " both fall back to the standard 2.54cm.
    // The page size loses its braces, colons and semicolons so that it cannot end the rule early;
    // "{};" has nothing left and becomes A4, while the space in "A3 landscape" stays.
    const struct {
        const char* page;
        const char* margin;
        const char* rule;
    } cases[] = {
        {"A4", "standard", "@page{size:A4;margin:2.54cm;}"},
        {"", "narrow", "@page{size:A4;margin:1.27cm;}"},
        {"Letter", "wide", "@page{size:Letter;margin:3.18cm;}"},
        {"A3", "Wide", "@page{size:A3;margin:2.54cm;}"},
        {"A3 landscape", "wide ", "@page{size:A3 landscape;margin:2.54cm;}"},
        {"A4;}body{display:none", "narrow", "@page{size:A4bodydisplaynone;margin:1.27cm;}"},
        {"{};", "narrow", "@page{size:A4;margin:1.27cm;}"},
    };
    for (const auto& c : cases) {
        request.options.pageSize = c.page;
        request.options.marginPreset = c.margin;
        const fs::path target = dir_.path() / "r.doc";
        ASSERT_TRUE(write_report_file(request, target.string()).success);
        const std::string doc = read(target);
        // Searching from the style tag up to the body rule pins the page rule as the first one,
        // with nothing between.
        EXPECT_NE(doc.find(std::string("<style>") + c.rule + "body{font-family:"), std::string::npos) << c.page;
        EXPECT_EQ(doc.find("<!doctype"), std::string::npos);
        EXPECT_EQ(doc.find("<title>"), std::string::npos);
    }
}

// The text between the end of `open` and the next `close`, empty when `open` is missing.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
    const auto at = text.find(open);
    if (at == std::string::npos) return {};
    const auto from = at + open.size();
    // Without `close`, find returns npos and substr cuts the huge length down to the rest of the
    // text. For "a[b]c" with "[" and "]", `from` is 2 and the length 3 - 2 = 1, giving "b".
    return text.substr(from, text.find(close, from) - from);
}

TEST(WordFooter, PageFieldsInTheFooterThatTheSectionNames) {
    const std::string page = "<span style='mso-field-code:\" PAGE \"'></span>";
    const std::string total = "<span style='mso-field-code:\" NUMPAGES \"'></span>";
    ReportRequest request = fixture_request_html();
    request.options.formatCode = 2;
    request.options.pageSize = "Letter";
    request.options.marginPreset = "narrow";
    const std::string doc = render_word_document(request);

    // The id is read from the document, not fixed here, so it may be renamed as long as the page
    // rule names the same one.
    const std::string footerId = between(doc, "<div style=\"mso-element:footer\" id=\"", "\"");
    ASSERT_FALSE(footerId.empty());
    const std::string footer = between(doc, "id=\"" + footerId + "\">", "</div>");
    EXPECT_EQ(between(footer, "\">", "</p>"), "第 " + page + " 页 / 共 " + total + " 页");
    EXPECT_EQ(doc.find("{page}"), std::string::npos);
    EXPECT_EQ(doc.find("{total}"), std::string::npos);

    // the section's page rule names the footer and keeps the page set-up; the body sits in that section
    const std::string section = between(doc, "div.", "{page:");
    // An empty name would turn the searches below into patterns with no section in them, so the
    // test stops here.
    ASSERT_FALSE(section.empty());
    EXPECT_EQ(between(doc, "@page " + section + "{", "}"), "size:Letter;margin:1.27cm;mso-footer:" + footerId + ";");
    EXPECT_NE(doc.find("div." + section + "{page:" + section + ";}"), std::string::npos);
    const auto sectionStart = doc.find("<body>\n<div class=\"" + section + "\">\n");
    ASSERT_NE(sectionStart, std::string::npos);
    EXPECT_LT(sectionStart, doc.find("<h2 "));
    // The section's closing tag must come right before the end of the body, so that the content
    // stays under its page rule.
    EXPECT_NE(doc.find("</table>\n</div>\n</body>"), std::string::npos);
    EXPECT_GT(doc.find("mso-element:footer"), doc.find("<h2 "));

    // HTML is a flowing document and carries no page footer
    EXPECT_EQ(render_report_html(request).find("mso-"), std::string::npos);
}

TEST(WordFooter, FooterTextAndSwitch) {
    const std::string page = "<span style='mso-field-code:\" PAGE \"'></span>";
    const std::string total = "<span style='mso-field-code:\" NUMPAGES \"'></span>";
    // Typed markup is escaped while the inserted field spans stay markup, so escaping must not run
    // over the spans. Each {page} is replaced, not just the first; {PAGE} and the unclosed "{pag"
    // stay as typed.
    const struct {
        bool show;
        std::string text;
        std::string expected;  // the footer paragraph's content; empty for no footer
    } cases[] = {
        {true, "<b>{page}</b> & {total}{page}", "&lt;b&gt;" + page + "&lt;/b&gt; &amp; " + total + page},
        {true, "Page {PAGE} {pag", "Page {PAGE} {pag"},
        {true, "", ""},
        {false, "第 {page} 页", ""},
    };
    for (const auto& c : cases) {
        ReportRequest request = fixture_request_html();
        request.options.showHeaderFooter = c.show;
        request.options.footerText = c.text;
        const std::string doc = render_word_document(request);
        // An empty text acts like the switch being off. Both the footer and the page rule's
        // reference to it must go, or the rule would name an element that does not exist.
        if (c.expected.empty()) {
            EXPECT_EQ(doc.find("mso-footer"), std::string::npos) << c.text;
            EXPECT_EQ(doc.find("mso-element:footer"), std::string::npos) << c.text;
            EXPECT_EQ(doc.find("{page}"), std::string::npos) << c.text;
            continue;
        }
        // The whole opening tag is the search key, so any change to its style makes `between`
        // return an empty string and fails the case.
        EXPECT_EQ(between(doc, "<p class=\"MsoFooter\" style=\"text-align:center;font-size:9pt;color:#94A3B8;\">", "</p>"),
                  c.expected)
            << c.text;
    }
}

TEST_F(ReportWriter, RefusalsTouchNothingAndFailuresKeepTheEarlierFile) {
    ReportRequest request = fixture_request_html();
    EXPECT_EQ(write_report_file(request, "").errors, std::vector<std::string>{"missing-output-path"});

    request.options.formatCode = 1;
    // The parent folder does not exist beforehand, so its absence afterwards shows that the format
    // is refused before any folder is created.
    const fs::path untouched = dir_.path() / "never" / "r.pdf";
    const ReportExportResult pdf = write_report_file(request, untouched.string());
    EXPECT_FALSE(pdf.success);
    EXPECT_EQ(pdf.message, "report export failed");
    EXPECT_EQ(pdf.errors, std::vector<std::string>{"pdf-render-handled-by-app-layer"});
    EXPECT_FALSE(fs::exists(untouched.parent_path()));
    // Back to the HTML code, so that the failures below come from the file system and not from the
    // format check.
    request.options.formatCode = 0;

    // a folder where the file should be
    const fs::path folder = dir_.path() / "taken.html";
    // The inner folder shows afterwards that the target was not cleared to make room for the file.
    fs::create_directories(folder / "inside");
    const ReportExportResult onto_folder = write_report_file(request, folder.string());
    EXPECT_EQ(onto_folder.errors, std::vector<std::string>{"cannot-open-output"});
    EXPECT_EQ(onto_folder.detail, folder.string() + ": Is a directory") << "the path and the system's reason";
    EXPECT_TRUE(fs::is_directory(folder / "inside"));

    // a file where a parent folder should be
    const fs::path blocker = dir_.path() / "blocker";
    std::ofstream(blocker) << "keep";
    const ReportExportResult blocked = write_report_file(request, (blocker / "r.html").string());
    EXPECT_EQ(blocked.errors, std::vector<std::string>{"cannot-create-output-directory"});
    // The detail names the full requested path, not the blocking parent, followed by the system's
    // own text for the error.
    EXPECT_EQ(blocked.detail, (blocker / "r.html").string() + ": Not a directory");
    EXPECT_EQ(read(blocker), "keep");
}

}  // namespace
