// The configuration file: writer output, reading back, the fallback, the
// upload image and what a crash or a full disk leave behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "rack/lib/config_defaults.h"
#include "rack/lib/config_file.h"
#include "rack/lib/network_log.h"
#include "rack/lib/shared_areas.h"
#include "rack/lib/start_time.h"
#include "rack/lib/tests/console_capture.h"

namespace {

// Returns the bytes as stored, without unpacking. A file that can't be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The temporary stream is closed at the end of the statement, so the content is in the file when
// the function returns. An existing file is replaced.
void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The uncompressed content of a gzip file.
std::string gunzip(const std::string& path) {
    gzFile stream = gzopen(path.c_str(), "rb");
    // A marker text instead of an empty string, so a failed comparison tells a missing file from
    // one with no content.
    if (!stream)
        return "<missing>";
    std::string text;
    char buffer[4096];
    int got;
    // gzread returns 0 at the end and a negative value on damage; both end the loop, and the text
    // unpacked so far is returned.
    while ((got = gzread(stream, buffer, sizeof buffer)) > 0)
        text.append(buffer, (size_t)got);
    gzclose(stream);
    return text;
}

void write_gzip(const std::string& path, const std::string& text) {
    gzFile stream = gzopen(path.c_str(), "wb");
    gzwrite(stream, text.data(), (unsigned)text.size());
    // Closing flushes the compressor and writes the gzip trailer, so the file is complete only
    // after this call.
    gzclose(stream);
}

void set_address(uint8_t* field, const char* text) {
    struct in_addr address;
    inet_aton(text, &address);
    memcpy(field, &address, 4);
}

// Every configuration field set away from the defaults.
void make_rich(sysconfig& c) {
    // Twelve is the most users the parser accepts, so the list is full.
    c.user_count = 12;
    for (int i = 0; i < 12; i++) {
        snprintf(c.users[i].name, sizeof c.users[i].name, "user%02d", i);
        snprintf(c.users[i].password, sizeof c.users[i].password, "Pass%02dword", i);
        // Odd users may write and even ones only read, so both words appear in the file; user03 is
        // a writer.
        c.users[i].write_right = i % 2;
        // User 3 gets a key of five characters, the others one of eight such as K0000004, which is
        // the longest key the parser keeps.
        snprintf(c.users[i].key, sizeof c.users[i].key, i == 3 ? "AB12C" : "K%07d", i);
    }
    // Name and password are exactly 16 characters long, the longest the parser takes; with 17 it
    // drops the user.
    strcpy(c.users[11].name, "sixteen_chars_ab");
    strcpy(c.users[11].password, "sixteen_chars_pw");
    // Keys are written to the file only while the chipcard reader is the requested device, so
    // without this line they would be lost on the way.
    c.aux.requested_id = AUX_CHIPCARD_READER;
    strcpy(c.name, "rack-07.example.net");
    strcpy(c.contact, "NOC +49 30 1234567 (24h)");
    // 64 characters is the limit for this field, so the text must come back uncut. The 32
    // characters used below for a community and an input description are limits in the same way.
    strcpy(c.location, std::string(64, 'L').c_str());
    c.message_log = 1;
    c.log_destination_count = 8;
    // Eight is also where the parser stops appending destinations, so both lists are full.
    c.trap_destination_count = 8;
    for (int i = 0; i < 8; i++) {
        set_address(c.log_destinations[i], ("10.1.0." + std::to_string(i + 1)).c_str());
        set_address(c.trap_destinations[i], ("10.2.0." + std::to_string(i + 1)).c_str());
    }
    c.reader.opener_logic = 1;
    c.reader.opener_time = 12;
    c.interface_state = 1;
    c.bootp = 0;
    set_address(c.ip_address, "192.168.10.20");
    set_address(c.broadcast_address, "192.168.10.255");
    set_address(c.netmask, "255.255.255.0");
    set_address(c.gateway, "192.168.10.1");
    strcpy(c.read_community, std::string(32, 'r').c_str());
    strcpy(c.write_community, "w-secret");
    strcpy(c.trap_community, "t-secret");
    c.auth_traps = 1;
    c.snmp_access = 1;
    c.reboot = 1;
    for (int n = 0; n < INPUT_COUNT; n++)
        snprintf(c.inputs[n].description, sizeof c.inputs[n].description, "Input line %d", n + 1);
    strcpy(c.inputs[13].description, std::string(32, 'i').c_str());
    for (int n = 0; n < OUTPUT_COUNT; n++) {
        output_record& o = c.outputs[n];
        snprintf(o.description, sizeof o.description, "Relay %d", n + 1);
        // With four outputs this runs from 0 to 3 and so covers every output effect from OFF to
        // INVERT.
        o.effect = n;
        o.logic = n % 2;
        // Selects every third filter, shifted by one per output: output 0 takes filters 0, 3, 6
        // and 9, while output 1 takes 2, 5, 8 and 11. A mix-up of outputs or filters therefore
        // changes the text.
        for (int f = 0; f < FILTER_COUNT; f++)
            o.filter[f] = (f + n) % 3 == 0;
    }
    for (int n = 0; n < 4; n++) {
        snprintf(c.temperatures[n].description, sizeof c.temperatures[n].description, "Temp %d", n + 1);
        snprintf(c.humidities[n].description, sizeof c.humidities[n].description, "Hum %d", n + 1);
    }
    for (int n = 0; n < MAINS_CHANNELS; n++)
        snprintf(c.mains[n].description, sizeof c.mains[n].description, "Phase L%d", n + 1);
    // Fields with three choices cycle through 0, 1 and 2 by a remainder, shifted by the filter
    // number, so neighbouring filters and positions differ and a value read into the wrong place
    // is noticed.
    for (int n = 0; n < FILTER_COUNT; n++) {
        filter_entry& f = c.filters[n];
        snprintf(f.description, sizeof f.description, "Alarm rule %d", n + 1);
        f.effect = n % 3;
        f.trap = n % 3;
        f.led = n % 2;
        f.buzzer = (n + 1) % 2;
        f.priority = n % 3;
        for (int i = 0; i < INPUT_COUNT; i++)
            f.input_effect[i] = (i + n) % 3;
        for (int j = 0; j < 4; j++) {
            f.temperature_effect[j] = (j + n) % 3;
            // Starts at the lowest temperature the parser accepts, -80, and climbs to -39 for
            // filter 11, position 3. The b thresholds start at the upper limit of 150 and go down
            // to 136.
            f.temperature_thres_a[j] = -80 + 10 * j + n;
            f.temperature_thres_b[j] = 150 - j - n;
            f.temperature_mode_a[j] = j % 3;
            f.temperature_mode_b[j] = (j + 1) % 3;
            f.humidity_effect[j] = (j + 2) % 3;
            // The two humidity thresholds start from different upper limits, 95 for a and 100 for
            // b, as the parser allows.
            f.humidity_thres_a[j] = 95 - j;
            f.humidity_thres_b[j] = 100 - j;
            f.humidity_mode_a[j] = (j + n) % 3;
            f.humidity_mode_b[j] = (j + n + 1) % 3;
        }
        for (int j = 0; j < 3; j++) {
            f.mains_effect[j] = (j + n) % 3;
            f.mains_thres_a[j] = 180 + j;
            f.mains_thres_b[j] = 500 - j;
            f.mains_mode_a[j] = (j + 2) % 3;
            f.mains_mode_b[j] = j % 3;
        }
        // Held as a zero-based index, with -1 for none: filter 0 has no feedback here, filter 1
        // refers to index 0, and filter 11 to index 10.
        f.feedback_filter[0] = n == 0 ? -1 : n - 1;
        f.feedback_filter[1] = 11 - n;
        f.feedback_effect[0] = n % 3;
        f.feedback_effect[1] = (n + 1) % 3;
        f.feedback_condition[0] = n % 2;
        f.feedback_condition[1] = (n + 1) % 2;
        // 864000 is the largest delay the parser accepts, so filter 0 sits exactly on the limit.
        f.feedback_delay[0] = 864000 - n;
        f.feedback_delay[1] = n;
        f.feedback_hold[0] = 60 * n;
        f.feedback_hold[1] = 7;
        f.confirmation = n % 2;
        f.reactivation = 100 * n;
    }
}

// The configuration fields of the area: what the file is meant to carry.
void expect_same_configuration(const sysconfig& a, const sysconfig& b) {
    EXPECT_EQ(a.user_count, b.user_count);
    // Compares whole user slots, including the bytes behind each terminator. That works because
    // both areas are zeroed before they are filled.
    EXPECT_EQ(memcmp(a.users, b.users, sizeof a.users), 0);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_STREQ(a.contact, b.contact);
    EXPECT_STREQ(a.location, b.location);
    EXPECT_EQ(a.message_log, b.message_log);
    EXPECT_EQ(a.log_destination_count, b.log_destination_count);
    EXPECT_EQ(memcmp(a.log_destinations, b.log_destinations, sizeof a.log_destinations), 0);
    EXPECT_EQ(a.aux.requested_id, b.aux.requested_id);
    EXPECT_EQ(a.reader.opener_logic, b.reader.opener_logic);
    EXPECT_EQ(a.reader.opener_time, b.reader.opener_time);
    EXPECT_EQ(a.interface_state, b.interface_state);
    EXPECT_EQ(a.bootp, b.bootp);
    EXPECT_EQ(memcmp(a.ip_address, b.ip_address, 16), 0);
    EXPECT_STREQ(a.read_community, b.read_community);
    EXPECT_STREQ(a.write_community, b.write_community);
    EXPECT_STREQ(a.trap_community, b.trap_community);
    EXPECT_EQ(a.trap_destination_count, b.trap_destination_count);
    EXPECT_EQ(memcmp(a.trap_destinations, b.trap_destinations, sizeof a.trap_destinations), 0);
    EXPECT_EQ(a.auth_traps, b.auth_traps);
    EXPECT_EQ(a.snmp_access, b.snmp_access);
    EXPECT_EQ(a.reboot, b.reboot);
    for (int n = 0; n < INPUT_COUNT; n++)
        EXPECT_STREQ(a.inputs[n].description, b.inputs[n].description);
    for (int n = 0; n < OUTPUT_COUNT; n++) {
        EXPECT_STREQ(a.outputs[n].description, b.outputs[n].description);
        EXPECT_EQ(memcmp(a.outputs[n].filter, b.outputs[n].filter, sizeof a.outputs[n].filter), 0) << n;
        EXPECT_EQ(a.outputs[n].effect, b.outputs[n].effect);
        EXPECT_EQ(a.outputs[n].logic, b.outputs[n].logic);
    }
    for (int n = 0; n < 4; n++) {
        EXPECT_STREQ(a.temperatures[n].description, b.temperatures[n].description);
        EXPECT_STREQ(a.humidities[n].description, b.humidities[n].description);
    }
    for (int n = 0; n < MAINS_CHANNELS; n++)
        EXPECT_STREQ(a.mains[n].description, b.mains[n].description);
    for (int n = 0; n < FILTER_COUNT; n++) {
        // Works on copies, so that confirm_request can be blanked without touching the areas. It
        // is a pending request and not part of what is compared; everything else in the entry must
        // match byte for byte.
        filter_entry fa = a.filters[n], fb = b.filters[n];
        fa.confirm_request = fb.confirm_request = 0;
        EXPECT_EQ(memcmp(&fa, &fb, sizeof fa), 0) << "filter " << n + 1;
    }
}

// Gives each test its own temporary directory with names for the installed file, the file being
// saved, the download and the fallback, and points config_memory at config_ filled with defaults.
// The reader and the writer take no area as an argument but work on whatever config_memory points
// to, so tests switch areas with use() or fresh().
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/rackconfXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/config";
        save_ = dir_ + "/config.new";
        tmp_ = dir_ + "/config.tmp";
        fallback_ = dir_ + "/config.default";
        // Comes before init_config_defaults, which fills the area that config_memory points to.
        use(config_.get());
        starttime = 1000;
        init_config_defaults(1);
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(command.c_str()), 0);
        config_memory = nullptr;
    }
    void use(sysconfig* area) {
        config_memory = area;
        status_memory = nullptr;
    }
    // Makes another area the live one and brings it to defaults. The zero fill first also frees
    // its lock and removes anything left from earlier use.
    void fresh(sysconfig* area) {
        memset(area, 0, sizeof *area);
        use(area);
        init_config_defaults(1);
    }
    std::string fixture(const char* name) { return read_file(std::string(RACK_LIB_FIXTURES) + "/" + name); }
    // The writer's text against a fixture; UPDATE_GOLDEN=1 rewrites the fixture.
    void expect_golden(const char* name) {
        // The unpacked text is compared and not the gzip bytes, which may differ between zlib
        // builds for the same text.
        std::string text = gunzip(path_);
        // Any value of the variable triggers the rewrite, which comes before the comparison, so an
        // updating run passes.
        if (getenv("UPDATE_GOLDEN"))
            write_file(std::string(RACK_LIB_FIXTURES) + "/" + name, text);
        EXPECT_EQ(text, fixture(name));
    }

    std::unique_ptr<sysconfig> config_ = std::make_unique<sysconfig>();
    std::unique_ptr<sysconfig> other_ = std::make_unique<sysconfig>();
    std::string dir_, path_, save_, tmp_, fallback_;
    ConsoleCapture console_;
};

TEST_F(ConfigFile, GoldenDefaults) {
    EXPECT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    expect_golden("config_defaults.txt");
    // The writer locks the area while it works and has to hand it back.
    EXPECT_EQ(config_->lock_pid, 0u);
    EXPECT_EQ(access(save_.c_str(), F_OK), -1) << "the new file was renamed";
}

TEST_F(ConfigFile, GoldenRichConfiguration) {
    make_rich(*config_);
    EXPECT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    expect_golden("config_rich.txt");
}

TEST_F(ConfigFile, RealToolsAcceptTheFile) {
    make_rich(*config_);
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    // gzip -t checks the stream's checksum and length independently of the zlib calls used
    // elsewhere in these tests.
    std::string test = "gzip -t '" + path_ + "'";
    EXPECT_EQ(system(test.c_str()), 0);
    std::string unpack = "zcat '" + path_ + "' > '" + dir_ + "/plain'";
    ASSERT_EQ(system(unpack.c_str()), 0);
    EXPECT_EQ(read_file(dir_ + "/plain"), fixture("config_rich.txt"));
}

TEST_F(ConfigFile, WriteThenReadGivesTheSameConfiguration) {
    make_rich(*config_);
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    // Comes after the save, because the writer would otherwise save other_. From here on config_
    // keeps the original for comparison.
    fresh(other_.get());
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    expect_same_configuration(*config_, *other_);
    EXPECT_EQ(other_->lock_pid, 0u);
}

TEST_F(ConfigFile, ReadBackExceptions) {
    make_rich(*config_);
    config_->interface_state = 0;
    // With bootp set, the addresses are left out of the file although make_rich filled them in, so
    // the reading side keeps its zero address.
    config_->bootp = 1;
    config_->aux.requested_id = AUX_APC_SMARTUPS;
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    std::string text = gunzip(path_);
    EXPECT_NE(text.find("STATE=up\n"), std::string::npos);
    EXPECT_EQ(text.find("IP="), std::string::npos);
    EXPECT_NE(text.find("USER=user03 Pass03word write\n"), std::string::npos) << "no key without the reader";
    fresh(other_.get());
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    EXPECT_EQ(other_->interface_state, 1) << "a down interface is written as up";
    EXPECT_EQ(other_->bootp, 1);
    EXPECT_EQ(memcmp(other_->ip_address, "\0\0\0\0", 4), 0);
    EXPECT_STREQ(other_->users[3].key, "");
}

TEST_F(ConfigFile, FiveCharacterKeyWithTheReader) {
    config_->user_count = 1;
    strcpy(config_->users[0].name, "ann");
    strcpy(config_->users[0].password, "pw");
    strcpy(config_->users[0].key, "AB12C");
    config_->aux.requested_id = AUX_CHIPCARD_READER;
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    // The line feeds at both ends pin the whole line: a padded or shortened key would not match.
    // The user has no write right, hence the word "read".
    EXPECT_NE(gunzip(path_).find("\nUSER=ann pw read AB12C\n"), std::string::npos);
}

TEST_F(ConfigFile, PlainTextFallbackAndAppendingLines) {
    // path_ doesn't exist yet, so both reads below fall through to this uncompressed file. Each
    // adds one user and one address to each list, which makes two of each.
    write_file(fallback_, "[GENERAL]\nUSER=root toor write\nLOGDEST=10.0.0.5\n[SNMP]\nTRAPDEST=10.0.0.6\n");
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    EXPECT_EQ(config_->user_count, 2) << "USER appends; the area is not cleared";
    EXPECT_EQ(config_->log_destination_count, 2);
    EXPECT_EQ(config_->trap_destination_count, 2);
    // As soon as the main file exists it takes precedence over the fallback, which is still there.
    write_gzip(path_, "[GENERAL]\nNAME=from the file\n");
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    EXPECT_STREQ(config_->name, "from the file");
}

TEST_F(ConfigFile, MissingFallbackEndsTheDaemon) {
    EXPECT_EXIT(read_config_from(path_.c_str(), fallback_.c_str(), 1), ::testing::ExitedWithCode(1), "");
}

TEST_F(ConfigFile, TruncatedCompressedFileKeepsWhatWasRead) {
    // The filler makes the compressed stream long enough that half of it still unpacks to the NAME
    // line but doesn't reach LOCATION.
    std::string text = "[GENERAL]\nNAME=before the damage\n";
    for (int i = 0; i < 400; i++)
        text += "; filler line " + std::to_string(i) + " with some text to compress\n";
    text += "LOCATION=after the damage\n";
    write_gzip(path_, text);
    std::string bytes = read_file(path_);
    write_file(path_, bytes.substr(0, bytes.size() / 2));
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    EXPECT_STREQ(config_->name, "before the damage");
    // Still the factory value, because the cut came before this line.
    EXPECT_STREQ(config_->location, "Zetrak");
    EXPECT_NE(console_.text().find("Read returned an error"), std::string::npos);
    EXPECT_EQ(config_->lock_pid, 0u);
}

TEST_F(ConfigFile, UploadImage) {
    make_rich(*config_);
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    int length = 0;
    char* image = load_config_image_from(path_.c_str(), &length);
    ASSERT_NE(image, nullptr);
    // The image comes with a length, so the string is built from both and doesn't count on a
    // terminator. The caller owns the buffer and frees it.
    EXPECT_EQ(std::string(image, (size_t)length), fixture("config_rich.txt"));
    free(image);
    EXPECT_EQ(load_config_image_from((dir_ + "/missing").c_str(), &length), nullptr);
    EXPECT_NE(console_.text().find("Can't get filesize"), std::string::npos);
    // One byte over the limit is refused as a whole, while exactly CONFIG_IMAGE_SIZE bytes pass
    // below, so the limit itself is still allowed.
    write_gzip(path_, std::string(CONFIG_IMAGE_SIZE + 1, ';'));
    EXPECT_EQ(load_config_image_from(path_.c_str(), &length), nullptr) << "never cut silently";
    write_gzip(path_, std::string(CONFIG_IMAGE_SIZE, ';'));
    image = load_config_image_from(path_.c_str(), &length);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(length, CONFIG_IMAGE_SIZE);
    free(image);
    // Checked once at the end, after successful and failed loads alike, so a path that kept the
    // lock would show.
    EXPECT_EQ(config_->lock_pid, 0u);
}

TEST_F(ConfigFile, FileSize) {
    write_file(path_, "12345");
    EXPECT_EQ(file_size(path_.c_str()), 5);
    EXPECT_EQ(file_size((dir_ + "/missing").c_str()), -1);
    EXPECT_EQ(file_size(dir_.c_str()), -1) << "not a regular file";
    // Here stat fails because a parent of the path is a regular file, a different error from a
    // plain missing name, with the same result of -1.
    EXPECT_EQ(file_size((path_ + "/below-a-file").c_str()), -1) << "a stat failure is a missing file";
}

// A writer killed after writing and before the rename leaves the old file.
TEST_F(ConfigFile, KilledWriterLeavesTheOldFile) {
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    std::string old_bytes = read_file(path_);
    pid_t writer = fork();
    if (writer == 0) {
        // The child works on its own copy of the area after the fork, so the parent's config_
        // keeps its name.
        strcpy(config_->name, "never installed");
        // The hook runs when the new file is written but not yet renamed. SIGKILL can't be caught,
        // so nothing gets a chance to tidy up, as in a power cut.
        config_before_rename = [] { raise(SIGKILL); };
        write_config_to(path_.c_str(), save_.c_str());
        // Reached only if the hook didn't fire; the normal exit then fails the WIFSIGNALED check.
        _exit(0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(read_file(path_), old_bytes);
    config_->lock_pid = 0;
    fresh(other_.get());
    read_config_from(path_.c_str(), fallback_.c_str(), 1);
    EXPECT_STREQ(other_->name, "ZTK");
}

// A disk that fills up during the save: reported, and the old file stays whole.
TEST_F(ConfigFile, FullDiskLeavesTheOldFile) {
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    std::string old_bytes = read_file(path_);
    // The changes come after the first save, so old and new content differ and a replaced file
    // would be noticed.
    make_rich(*config_);
    pid_t writer = fork();
    if (writer == 0) {
        ConsoleCapture console;
        // By default this signal kills a process that exceeds the file size limit. Ignored, it
        // lets the write fail with "File too large", which the writer can report.
        signal(SIGXFSZ, SIG_IGN);
        // 512 bytes is less than the compressed rich configuration needs. The limit is set in the
        // child, so the test program itself stays unrestricted.
        struct rlimit limit = {512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
        int result = write_config_to(path_.c_str(), save_.c_str());
        bool reported = console.text().find("Can't create config file: File too large") != std::string::npos;
        // The child's findings reach the parent only through the exit status: 0 if the save
        // failed, was reported and released the lock, otherwise 3.
        _exit(result == -1 && reported && config_->lock_pid == 0 ? 0 : 3);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(path_), old_bytes);
    EXPECT_EQ(access(save_.c_str(), F_OK), -1) << "the partial file is removed";
}

// A save while a download writes the temporary file harms neither.
TEST_F(ConfigFile, SaveDuringDownload) {
    ASSERT_GE(create_config_tmp_at(tmp_.c_str()), 0);
    std::string downloaded = "[GENERAL]\nNAME=downloaded\n";
    // The first ten bytes are exactly "[GENERAL]\n". The save then happens in the middle of the
    // download, with the rest still to come.
    gzwrite(config_tmp_stream, downloaded.data(), 10);
    strcpy(config_->name, "saved meanwhile");
    ASSERT_EQ(write_config_to(path_.c_str(), save_.c_str()), 0);
    gzwrite(config_tmp_stream, downloaded.data() + 10, (unsigned)downloaded.size() - 10);
    ASSERT_EQ(gzclose(config_tmp_stream), Z_OK);
    // The stream is closed, so the global must not go on pointing to it.
    config_tmp_stream = nullptr;
    EXPECT_NE(gunzip(path_).find("NAME=saved meanwhile\n"), std::string::npos);
    EXPECT_EQ(gunzip(tmp_), downloaded);
    // Installing moves the download over the file saved in the meantime, so the later of the two
    // wins.
    EXPECT_EQ(install_config_tmp_at(tmp_.c_str(), path_.c_str()), 0);
    EXPECT_EQ(gunzip(path_), downloaded);
}

TEST_F(ConfigFile, FailedInstallGoesToTheNetworkLog) {
    // Static, so the lambda can reach it without a capture and still convert to a plain function
    // pointer.
    static std::string sent;
    log_message_sender = [](const char* text) { sent = text; };
    EXPECT_EQ(install_config_tmp_at((dir_ + "/absent.tmp").c_str(), path_.c_str()), -1);
    EXPECT_EQ(sent, "can't rename new config: No such file or directory");
    // Takes the hook out again, so messages from later tests don't end up in this one's string.
    log_message_sender = nullptr;
}

// A download is read by the reader before it may replace anything: unfit
// texts are named, texts with only warnings pass, the live area stays.
TEST_F(ConfigFile, DownloadCheck) {
    std::string random(3000, '\0');
    // A fixed seed, so the same bytes come up on every run. The remainder gives 0 to 253, which
    // becomes 2 to 255.
    unsigned seed = 57;
    for (char& c : random)
        c = (char)(2 + rand_r(&seed) % 254);   // 0 and 1 are the reader's end and error marks
    struct check_case {
        const char* name;
        std::string text;
        // The users the unit has now. A file without users is refused when this is 2 but accepted
        // when it is 0, since then no login is lost.
        int current_users;
        config_verdict expected;
    };
    const check_case cases[] = {
        {"empty", "", 2, CONFIG_EMPTY},
        {"random bytes", random, 2, CONFIG_NO_SECTION},
        {"control byte", "[GENERAL]\nNAME=a\x01\n", 2, CONFIG_UNREADABLE},
        {"unknown sections only", "[USERS]\nUSER=a b write\n; comment\n", 2, CONFIG_NO_SECTION},
        {"keywords before any section", "USER=a b write\nNAME=x\n", 2, CONFIG_NO_SECTION},
        {"no user", "[GENERAL]\nNAME=open\n", 2, CONFIG_NO_USERS},
        {"no user, none before", "[GENERAL]\nNAME=open\n", 0, CONFIG_ACCEPTED},
        {"warnings only", "[GENERAL]\nUSER=a b write\nBOGUS=1\nNAME=" + std::string(505, 'n') + "\n", 2,
         CONFIG_ACCEPTED},
        {"a known section among unknown", "[OLD]\nX=1\n[SNMP]\nREBOOT=NO\n", 0, CONFIG_ACCEPTED},
    };
    strcpy(config_->name, "live");
    config_->user_count = 2;
    // A full copy of the area, so the byte comparison below also catches changes to fields that no
    // case mentions.
    sysconfig before = *config_;
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.name);
        write_gzip(tmp_, c.text);
        // The text after << is evaluated only on failure, so the second check runs just to name
        // the verdict received.
        EXPECT_EQ(check_config_file(tmp_.c_str(), c.current_users), c.expected)
            << config_verdict_text(check_config_file(tmp_.c_str(), c.current_users));
        // The check must put config_memory back after reading, or the program would go on with the
        // area used for the trial.
        EXPECT_EQ(config_memory, config_.get());
        EXPECT_EQ(memcmp(&before, config_.get(), sizeof before), 0) << "the live configuration changed";
    }
    EXPECT_EQ(check_config_file((dir_ + "/absent").c_str(), 2), CONFIG_UNREADABLE);
    EXPECT_STREQ(config_verdict_text(CONFIG_NO_USERS), "the file holds no user; the unit would need no login");
}

}  // namespace
