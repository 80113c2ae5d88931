// Specs, value formatting and template expansion without an agent (every
// request fails, so pages show the failure texts and empty values).
#include "rack/lib/tests/stdout_capture.h"
#include "rack/webcgi/page_vars.h"
#include "rack/webcgi/read_only_view.h"
#include "rack/webcgi/request.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const std::string E = ".1.3.6.1.4.1.32473.10";

TEST(VarSpec, Parsing)
{
    struct spec_case {
        const char* spec;
        std::string oid;
        int type;
        int describe, exact;
        int n1, n2, n3;
    };
    const spec_case cases[] = {
        {"~.2.1.3.1,i,0,1,0{0=off|1=on}</SNMP_VAR>", E + ".2.1.3.1", VAR_TYPE_INTEGER, 0, 0, 0, 1, 0},
        {"/.1.5.0,s,0,0,0</SNMP_VAR>", ".1.3.6.1.2.1.1.5.0", VAR_TYPE_STRING, 0, 0, 0, 0, 0},
        {".1.3.6.1.2.1.1.5.0</SNMP_VAR>", ".1.3.6.1.2.1.1.5.0", VAR_TYPE_STRING, 0, 0, 0, 0, 0},
        {"  /.1.3.0,T</SNMP_VAR>", ".1.3.6.1.2.1.1.3.0", VAR_TYPE_TICKS, 0, 0, 0, 0, 0},
        {"~.1.1.0,x,5,6,7</SNMP_VAR>", E + ".1.1.0", VAR_TYPE_NONE, 0, 0, 5, 6, 7},
        {"~.1.1.0,i,-5,10,3</SNMP_VAR>", E + ".1.1.0", VAR_TYPE_INTEGER, 0, 0, 5, 10, 3},
        {"~.1.2.0,i*,1,3,0</SNMP_VAR>", E + ".1.2.0", VAR_TYPE_INTEGER, 1, 0, 1, 3, 0},
        {"/.2.2.1.2,s!</SNMP_VAR>", ".1.3.6.1.2.1.2.2.1.2", VAR_TYPE_STRING, 0, 1, 0, 0, 0},
        {"/.4.20.1.1,a</SNMP_VAR>", ".1.3.6.1.2.1.4.20.1.1", VAR_TYPE_ADDRESS, 0, 0, 0, 0, 0},
        {"/.2.2.1.10,c</SNMP_VAR>", ".1.3.6.1.2.1.2.2.1.10", VAR_TYPE_COUNTER, 0, 0, 0, 0, 0},
        {"/.2.2.1.6,r</SNMP_VAR>", ".1.3.6.1.2.1.2.2.1.6", VAR_TYPE_HEX, 0, 0, 0, 0, 0},
        {"/.1.2.0,o", ".1.3.6.1.2.1.1.2.0", VAR_TYPE_OID, 0, 0, 0, 0, 0},
        {".1.3.6.1.2.1.1.5.0,s,0,0,0", ".1.3.6.1.2.1.1.5.0", VAR_TYPE_STRING, 0, 0, 0, 0, 0},
        {".1.3.6.1.2.1.1.5.0", ".1.3.6.1.2.1.1.5.0", VAR_TYPE_NONE, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        var_record r;
        parse_var_spec(c.spec, &r, 3);
        EXPECT_EQ(r.request_oid, c.oid) << c.spec;
        EXPECT_EQ(r.type, c.type) << c.spec;
        EXPECT_EQ(r.describe, c.describe) << c.spec;
        EXPECT_EQ(r.exact, c.exact) << c.spec;
        EXPECT_EQ(r.number[0], c.n1) << c.spec;
        EXPECT_EQ(r.number[1], c.n2) << c.spec;
        EXPECT_EQ(r.number[2], c.n3) << c.spec;
        EXPECT_EQ(r.row_group, 3);
    }
    var_record r;
    parse_var_spec("~.2.1.3.1,i,0,3,0{0=off|1=on|2=|3=a very long name of more than 31 chars|4=x|5=y}", &r, 0);
    EXPECT_EQ(r.names[0].value, 0);
    EXPECT_STREQ(r.names[0].text, "off");
    EXPECT_EQ(r.names[1].value, 1);
    EXPECT_STREQ(r.names[1].text, "on");
    EXPECT_STREQ(r.names[2].text, "");
    EXPECT_STREQ(r.names[3].text, "a very long name of more than 3");
    EXPECT_EQ(r.names[4].value, 4);
    // Only integers carry names.
    parse_var_spec("~.1.1.0,s{0=off}", &r, 0);
    EXPECT_STREQ(r.names[0].text, "");
}

// A binding as the SNMP layer hands it out.
struct answer_binding {
    snmp_objid oid{};
    snmp_varbind binding{};
    uint32_t number = 0;
    snmp_string string{};
    std::string bytes;
    uint8_t address[4] = {10, 1, 2, 3};
    snmp_objid oid_value{};

    answer_binding(const std::vector<uint32_t>& name, int type)
    {
        oid.count = static_cast<int32_t>(name.size());
        for (size_t i = 0; i < name.size(); ++i)
            oid.subid[i] = name[i];
        binding.oid = &oid;
        binding.type = type;
        switch (type) {
        case SNMP_VALUE_STRING:
        case SNMP_VALUE_HEX: binding.value = &string; break;
        case SNMP_VALUE_IPADDRESS: binding.value = address; break;
        case SNMP_VALUE_OID: binding.value = &oid_value; break;
        default: binding.value = &number;
        }
    }
    void text(const std::string& value)
    {
        bytes = value;
        string = snmp_string{static_cast<int32_t>(bytes.size()), reinterpret_cast<uint8_t*>(bytes.data())};
    }
};

std::string formatted(const char* spec, answer_binding& b, int expected_result = 1)
{
    var_record r;
    parse_var_spec(spec, &r, 0);
    std::string limit_line;
    limit_line = captured_stdout([&] { EXPECT_EQ(format_snmp_value(&b.binding, &r), expected_result) << spec; });
    return r.value_text + limit_line;
}

TEST(VarSpec, Formatting)
{
    answer_binding ticks({1, 3, 6, 1, 2, 1, 1, 3, 0}, SNMP_VALUE_TICKS);
    ticks.number = 8640100;
    EXPECT_EQ(formatted("/.1.3.0,t", ticks), "     1 days 00:00:01\r\n");
    ticks.number = 4294967295u;
    EXPECT_EQ(formatted("/.1.3.0,t", ticks), "   497 days 02:27:52\r\n");

    answer_binding integer({1, 3, 6, 1, 4, 1, 32473, 10, 2, 1, 3, 1}, SNMP_VALUE_INTEGER);
    integer.number = 1;
    EXPECT_EQ(formatted("~.2.1.3.1,i,0,1,0{0=off|1=on}", integer), "on");
    integer.number = 2;
    EXPECT_EQ(formatted("~.2.1.3.1,i,0,1,0{0=off|1=on}", integer), "2");
    integer.number = static_cast<uint32_t>(-7);
    EXPECT_EQ(formatted("~.2.1.3.1,i", integer), "-7");

    answer_binding counter({1, 3, 6, 1, 2, 1, 2, 2, 1, 10, 1}, SNMP_VALUE_COUNTER);
    counter.number = 3000000000u;
    EXPECT_EQ(formatted("/.2.2.1.10,c", counter), "3000000000");
    answer_binding gauge({1, 3, 6, 1, 2, 1, 2, 2, 1, 5, 1}, SNMP_VALUE_GAUGE);
    gauge.number = 4000000000u;
    EXPECT_EQ(formatted("/.2.2.1.5,c", gauge), "4000000000");

    answer_binding string({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_VALUE_STRING);
    string.text("");
    EXPECT_EQ(formatted("/.1.5.0,s", string), "-");
    string.text("<b>name</b>");
    EXPECT_EQ(formatted("/.1.5.0,s", string), "<b>name</b>"); // escaped when written
    string.text(std::string(101, 'n'));
    EXPECT_EQ(formatted("/.1.5.0,s", string),
              std::string(100, 'n') + "Page template limit: more than 100 characters of a value, the rest dropped\n");
    string.text(std::string("\x01\xab\x00", 3));
    EXPECT_EQ(formatted("/.2.2.1.6,r", string), "01 ab 00");
    string.text("");
    EXPECT_EQ(formatted("/.2.2.1.6,r", string), "");

    answer_binding address({1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 10, 1, 2, 3}, SNMP_VALUE_IPADDRESS);
    EXPECT_EQ(formatted("/.4.20.1.1,a", address), "10.1.2.3");
    answer_binding oid({1, 3, 6, 1, 2, 1, 1, 2, 0}, SNMP_VALUE_OID);
    oid.oid_value.count = 3;
    oid.oid_value.subid[0] = 1;
    oid.oid_value.subid[1] = 3;
    oid.oid_value.subid[2] = 6;
    EXPECT_EQ(formatted("/.1.2.0,o", oid), ".1.3.6");
    answer_binding nothing({1, 3, 6, 1, 2, 1, 1, 5, 0}, SNMP_VALUE_STRING);
    nothing.binding.value = nullptr;
    EXPECT_EQ(formatted("/.1.5.0,s", nothing, 0), "");
    EXPECT_EQ(formatted("/.1.5.0,x", string, 0), "unknown type");

    var_record r;
    parse_var_spec("/.1.5.0,s", &r, 0);
    format_snmp_value(&string.binding, &r);
    EXPECT_STREQ(r.result_oid, ".1.3.6.1.2.1.1.5.0");
}

TEST(VarSpec, Description)
{
    struct description_case {
        const char* spec;
        char letter;
    };
    for (auto c : std::vector<description_case>{{"i", 'I'}, {"s", 'S'}, {"r", 'R'}, {"t", 'T'}, {"a", 'A'},
                                                 {"c", ' '}, {"o", ' '}}) {
        var_record r;
        std::string spec = std::string("~.1.2.0,") + c.spec + ",1,3,4";
        parse_var_spec(spec.c_str(), &r, 0);
        strcpy(r.result_oid, "<.1.2>");
        EXPECT_EQ(captured_stdout([&] { print_var_description(&r); }),
                  std::string("&lt;.1.2&gt;,") + c.letter + ",1,3,4");
    }
}

class Template : public ::testing::Test {
protected:
    void SetUp() override
    {
        snmp_session = nullptr; // every request fails
        session_id[0] = 0;
        memset(x_values, 0, sizeof x_values);
    }
    // The page text as an open page file (its name unlinked).
    static gzFile page_file(const std::string& text)
    {
        char path[] = "/tmp/webcgi-pageXXXXXX";
        int fd = mkstemp(path);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        gzFile file = gzopen(path, "rb");
        unlink(path);
        return file;
    }
    // The page expanded; for a read-only session through the form filter, as webcgi does.
    static std::string expand(const std::string& text, bool read_only = false)
    {
        gzFile file = page_file(text);
        std::string out = captured_stdout([&] {
            EXPECT_TRUE(!read_only || stdout_forms_left_out());
            read_char_html(file);
            if (read_only)
                stdout_forms_restored();
        });
        gzclose(file);
        return out;
    }
};

TEST_F(Template, TextTagsAndReplacements)
{
    strcpy(session_id, "Ab12cd");
    strcpy(x_values[0], "<script>alert(1)</script>");
    strcpy(x_values[2], "two");
    EXPECT_EQ(expand("<html><body><p class=\"a\">Hi & bye</p>\n"
                     "<a href=\"index.html?<SESSION>&file=x.html\">x</a>\n"
                     "<i><X0></i><X2>|<X4>|<X9>\n</body></html>\n"),
              "<html><body><p class=\"a\">Hi & bye</p>\n"
              "<a href=\"index.html?session=Ab12cd&file=x.html\">x</a>\n"
              "<i>&lt;script&gt;alert(1)&lt;/script&gt;</i>two||<X9>\n</body></html>\n");
    session_id[0] = 0;
    EXPECT_EQ(expand("<a href=\"?<SESSION>\">"), "<a href=\"?<SESSION>\">");
}

TEST_F(Template, NoHeadNoValues)
{
    EXPECT_EQ(expand("<body>Name: <SNMP_VAR>/.1.5.0</SNMP_VAR>.</body>"),
              "<body>Name: OID .1.3.6.1.2.1.1.5.0 not found!.</body>");
    strcpy(x_values[1], "\"><b>");
    EXPECT_EQ(expand("<body><SNMP_VAR>/.1.<X1></SNMP_VAR></body>"),
              "<body>OID .1.3.6.1.2.1.1.&quot;&gt; not found!</body>");
    EXPECT_EQ(expand("<body><SNMP_ROW><tr><SNMP_VAR>/.2.2.1.2</SNMP_VAR></tr></SNMP_ROW></body>"),
              "<body>start var not found - unable to print snmp table</body>");
}

TEST_F(Template, HeadWithoutAgent)
{
    EXPECT_EQ(expand("<html><head><title>t</title><SNMP_VAR>/.1.5.0</SNMP_VAR></head>"
                     "<body>[<SNMP_VAR>/.1.5.0</SNMP_VAR>]</body></html>"),
              "<html><head><title>t</title>snmpvars_get () : snmp_request failed - skipping\n\n</head>"
              "<body>[]</body></html>");
}

// The values of a head as an agent left them: each body variable shows its own record.
TEST_F(Template, ValuesByOid)
{
    memset(&page, 0, sizeof page);
    const char* specs[] = {"/.2.10,s", "/.2.1,s", "/.2.1.5,s*,1,2,3"};
    const char* values[] = {"ten", "one", "<five>"};
    for (int i = 0; i < 3; ++i) {
        parse_var_spec(specs[i], &page.vars[i], 0);
        strcpy(page.vars[i].value_text, values[i]);
        strcpy(page.vars[i].result_oid, page.vars[i].request_oid);
    }
    page.var_count = 3;
    auto shown = [](const char* spec) {
        var_record body;
        parse_var_spec(spec, &body, 0);
        return captured_stdout([&] { print_single_var(&body); });
    };
    EXPECT_EQ(shown("/.2.1"), "one");
    EXPECT_EQ(shown("/.2.10"), "ten");
    EXPECT_EQ(shown("/.2.1.5"), ".1.3.6.1.2.1.2.1.5,S,1,2,3");
    EXPECT_EQ(shown("/.2"), "ten"); // no exact record: the first that contains it
    EXPECT_EQ(shown("/.3"), "OID .1.3.6.1.2.1.3 not found!");
    page.vars[2].describe = 0;
    EXPECT_EQ(shown("/.2.1.5"), "&lt;five&gt;");
}

TEST_F(Template, RowTable)
{
    memset(&page, 0, sizeof page);
    const char* rows[3][2] = {{"eth0", "1"}, {"<eth1>", "2"}, {"lo", "3"}};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 2; ++col) {
            var_record& r = page.vars[page.var_count++];
            parse_var_spec(col ? "/.2.2.1.1,i" : "/.2.2.1.2,s", &r, 1);
            if (row)
                snprintf(r.request_oid, sizeof r.request_oid, "%s.%d", col ? ".1.3.6.1.2.1.2.2.1.1" : ".1.3.6.1.2.1.2.2.1.2", row);
            strcpy(r.value_text, rows[row][col]);
        }
    }
    parse_var_spec("/.1.5.0,s", &page.vars[page.var_count++], 0);
    strcpy(page.row_template, "<tr><td></td><td></td></tr>\n");
    page.row_length = static_cast<int>(strlen(page.row_template));
    page.row_positions[0] = 8;
    page.row_positions[1] = 17;
    page.row_var_count = 2;
    var_record body;
    parse_var_spec("/.2.2.1.2", &body, 0);
    EXPECT_EQ(captured_stdout([&] { print_row_table(&body); }),
              "<tr><td>eth0</td><td>1</td></tr>\n"
              "<tr><td>&lt;eth1&gt;</td><td>2</td></tr>\n"
              "<tr><td>lo</td><td>3</td></tr>\n");
}

// Each limit plus one: the excess is dropped and named once, nothing is written
// outside the tables (ASan watches).
TEST_F(Template, Limits)
{
    std::string head = "<head>";
    for (int i = 0; i < VAR_TABLE_MAX + 1; ++i)
        head += "<SNMP_VAR>/.1." + std::to_string(i) + ".0</SNMP_VAR>";
    head += "</head>";
    std::string out = expand(head);
    EXPECT_NE(out.find("Page template limit: more than 350 variables, the rest dropped\n"), std::string::npos);
    EXPECT_EQ(page.var_count, VAR_TABLE_MAX);

    std::string row = "<body><SNMP_ROW>" + std::string(ROW_TEMPLATE_MAX + 1, 'r') + "</SNMP_ROW></body>";
    out = expand(row);
    EXPECT_NE(out.find("more than 2048 characters of a row template"), std::string::npos);
    EXPECT_EQ(page.row_length, ROW_TEMPLATE_MAX);

    std::string vars = "<body><SNMP_ROW>";
    for (int i = 0; i < ROW_VARS_MAX + 1; ++i)
        vars += "<td><SNMP_VAR>/.2.2.1." + std::to_string(i) + "</SNMP_VAR></td>";
    vars += "</SNMP_ROW></body>";
    out = expand(vars);
    EXPECT_NE(out.find("more than 30 variables of a row template"), std::string::npos);
    EXPECT_EQ(page.row_var_count, ROW_VARS_MAX);

    std::string tag = "<body><a title=\"" + std::string(TAG_BUFFER_MAX + 1, 't') + "\">x</a></body>";
    out = expand(tag);
    EXPECT_NE(out.find("more than 4096 characters of a tag"), std::string::npos);
    std::string text = "<body>" + std::string(3 * TAG_BUFFER_MAX, 'w') + "<br></body>";
    EXPECT_EQ(expand(text), text); // long text between tags is all written

    std::string oid = "<head><SNMP_VAR>." + std::string(VAR_OID_LEN, '1') + "</SNMP_VAR></head>";
    out = expand(oid);
    EXPECT_NE(out.find("more than 74 characters of an OID"), std::string::npos);
    EXPECT_EQ(strlen(page.vars[0].request_oid), static_cast<size_t>(VAR_OID_LEN - 1));

    strcpy(x_values[0], std::string(X_VALUE_LEN, '&').c_str());
    out = expand("<body><SNMP_VAR>" + std::string(TAG_BUFFER_MAX - 20, '1') + "<X0></SNMP_VAR></body>");
    EXPECT_NE(out.find("not found!"), std::string::npos);
}

// The form filter alone, fed the text cut at every place: what lies outside
// forms passes unchanged, whatever the cut.
TEST(FormFilter, EveryCut)
{
    struct filter_case {
        std::string text, shown;
    };
    const filter_case cases[] = {
        {"<p>a</p><form method=\"post\"><input name=\"x\"></form><p>b</p>", "<p>a</p><p>b</p>"},
        {"x<FORM action=y>text <b>bold</b> <select><option>1</option></select></Form >z", "xz"},
        {"<form>1</form>-<form\n>2</form>|<form/>3</form>", "-|"},
        {"<<form>x</form><", "<<"},
        {"<form>a</formx>b<form>c</form>d", "d"},
        {"a<form>never closed", "a"},
        {"<formula> <forms> <p>form</p> </form> <fo", "<formula> <forms> <p>form</p> </form> <fo"},
        {"ends in <form", "ends in <form"},
    };
    for (const auto& c : cases) {
        for (size_t cut = 0; cut <= c.text.size(); ++cut) {
            std::string out = captured_stdout([&] {
                form_filter filter{};
                filter_forms(&filter, c.text.data(), cut, stdout);
                filter_forms(&filter, c.text.data() + cut, c.text.size() - cut, stdout);
                finish_forms(&filter, stdout);
            });
            EXPECT_EQ(out, c.shown) << c.text << " cut at " << cut;
        }
    }
}

// A read-only session's page: every form left out, the rest as a write
// session gets it.
TEST_F(Template, ReadOnlyPages)
{
    strcpy(session_id, "Ab12cd");
    std::string form = "<form method=\"post\"><input type=\"hidden\" name=\"session\" value=\"<SESSION>\">" +
                       std::string(417, 'f') + "<button>Set</button></form>";
    // "<form" at bytes 509 to 513 and "</form>" across byte 1024: both span two read blocks.
    std::string across_blocks = "<body>" + std::string(503, 'a') + form + "<p>after</p></body>";
    ASSERT_LT(across_blocks.find("<form"), 512u);
    ASSERT_GT(across_blocks.find("<form") + 5, 512u);
    ASSERT_LT(across_blocks.find("</form>"), 1024u);
    ASSERT_GT(across_blocks.find("</form>") + 7, 1024u);
    struct page_case {
        std::string page, read_only_shown;
    };
    const page_case cases[] = {
        {across_blocks, "<body>" + std::string(503, 'a') + "<p>after</p></body>"},
        {"<body>[<form><SNMP_VAR>/.1.5.0</SNMP_VAR> <X0> <b>text</b></form>]</body>", "<body>[]</body>"},
        {"<html><head><title>t</title></head><body><formula>x</formula><p>no form</p>"
         "<a href=\"?<SESSION>\">l</a></body></html>",
         "<html><head><title>t</title></head><body><formula>x</formula><p>no form</p>"
         "<a href=\"?session=Ab12cd\">l</a></body></html>"},
    };
    for (const auto& c : cases) {
        std::string written = expand(c.page);
        EXPECT_EQ(expand(c.page, true), c.read_only_shown) << c.page;
        if (c.page.find("<form") == std::string::npos)
            EXPECT_EQ(written, c.read_only_shown);
        else
            EXPECT_NE(written.find("<form"), std::string::npos); // a write session keeps its forms
    }
}

// A row whose form names its variable: a read-only session gets each row's
// values without the form, a write session the forms with their names.
TEST_F(Template, ReadOnlyRows)
{
    memset(&page, 0, sizeof page);
    const char* rows[2][2] = {{"relay1", ".1.3.6.1.4.1.1.3.1"}, {"relay2", ".1.3.6.1.4.1.1.3.2"}};
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 2; ++col) {
            var_record& r = page.vars[page.var_count++];
            parse_var_spec(".1.3.6.1.4.1.1.2,s", &r, 1);
            strcpy(r.value_text, rows[row][col]);
        }
    }
    std::string row = "<tr><td></td><td><form><button name=\"\">on</button></form></td></tr>\n";
    strcpy(page.row_template, row.c_str());
    page.row_length = static_cast<int>(row.size());
    page.row_positions[0] = 8;
    page.row_positions[1] = static_cast<int>(row.find("\">on"));
    page.row_var_count = 2;
    var_record body;
    parse_var_spec(".1.3.6.1.4.1.1.2", &body, 0);
    auto rows_shown = [&](bool read_only) {
        return captured_stdout([&] {
            EXPECT_TRUE(!read_only || stdout_forms_left_out());
            print_row_table(&body);
            if (read_only)
                stdout_forms_restored();
        });
    };
    EXPECT_EQ(rows_shown(true), "<tr><td>relay1</td><td></td></tr>\n<tr><td>relay2</td><td></td></tr>\n");
    EXPECT_EQ(rows_shown(false),
              "<tr><td>relay1</td><td><form><button name=\".1.3.6.1.4.1.1.3.1\">on</button></form></td></tr>\n"
              "<tr><td>relay2</td><td><form><button name=\".1.3.6.1.4.1.1.3.2\">on</button></form></td></tr>\n");
}

TEST_F(Template, WriteRightMarker)
{
    struct marker_case {
        std::string page;
        int marked;
    };
    const marker_case cases[] = {
        {"<html><head><title>u</title>\n" WRITE_RIGHT_MARKER "\n</head><body>b</body>", 1},
        {"<HEAD><META NAME=\"ACCESS\" CONTENT=\"WRITE\"></HEAD>", 1},
        {"<head>" + std::string(600, 'h') + "<<meta name=\"access\" content=\"write\"></head>", 1},
        {"<head></head><body>" WRITE_RIGHT_MARKER "</body>", 0},
        {"<head><meta name=\"access\" content=\"read\"></head>", 0},
        {"<p>no head at all</p>", 0},
    };
    for (const auto& c : cases) {
        gzFile file = page_file(c.page);
        EXPECT_EQ(page_for_write_right(file), c.marked) << c.page;
        std::string again(c.page.size() + 1, 0);
        EXPECT_EQ(gzread(file, again.data(), static_cast<unsigned>(again.size())), static_cast<int>(c.page.size()));
        EXPECT_EQ(again.substr(0, c.page.size()), c.page); // rewound
        gzclose(file);
    }
}

} // namespace
