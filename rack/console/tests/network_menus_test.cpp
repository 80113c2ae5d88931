// The network, log-service and SNMP menus: address entry and the BOOTP
// flag, the destination lists, the SNMP screen's columns and limits.
#include "rack/console/network_menus.h"

#include "rack/console/address_entry.h"
#include "rack/console/tests/console_fixture.h"
#include "rack/console/work_config.h"
#include "rack/lib/tests/console_capture.h"

namespace {

class NetworkMenus : public ConsoleFixture {
protected:
    void SetUp() override {
        ConsoleFixture::SetUp();
        const uint8_t ip[4] = {192, 168, 1, 5};
        memcpy(config_->ip_address, ip, 4);
        keys("n");
        ASSERT_EQ(session_->state, STATE_NETWORK);
    }
    void set_destinations(int32_t& count, ipv4_bytes* list, std::initializer_list<uint8_t> last_bytes) {
        count = 0;
        for (uint8_t last : last_bytes) {
            const uint8_t address[4] = {10, 0, 0, last};
            memcpy(list[count++], address, 4);
        }
    }
    std::vector<int> last_bytes(int32_t count, const ipv4_bytes* list) {
        std::vector<int> bytes;
        for (int i = 0; i < count; i++)
            bytes.push_back(list[i][3]);
        return bytes;
    }
};

TEST_F(NetworkMenus, AddressEntryAndTheBootpFlag) {
    ConsoleCapture console;
    struct address_case {
        const char* typed;
        int bootp_before;
        const char* shown;   // the working copy's IP afterwards
        int bootp_after;
        bool logged;
    } cases[] = {
        {"010.000.000.001\r", 1, "10.0.0.1", 0, false},
        {"192.168.1.5\r", 1, "192.168.1.5", 1, false},   // unchanged: the flag stays
        {"0.0.0.0\r", 0, "0.0.0.0", 1, true},
        {"1.2.3\r", 0, "192.168.1.5", 0, false},
        {"\r", 1, "192.168.1.5", 1, false},
        {"1.2.3.4\x1b", 0, "192.168.1.5", 0, false},
    };
    for (const address_case& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(get_work_config(*session_), 0);
        session_->work.bootp = c.bootp_before;
        // The capture spans the whole loop and its text keeps growing, so a logged line shows up
        // as growth over this row's starting length.
        std::string before = console.text();
        keys("i");
        EXPECT_EQ(session_->state, STATE_IP_ADDRESS_ENTRY);
        std::string shown = keys(c.typed);
        EXPECT_EQ(session_->state, STATE_NETWORK);
        char text[16];
        EXPECT_STREQ(dotted_quad(session_->work.ip_address, text), c.shown);
        EXPECT_EQ(session_->work.bootp, c.bootp_after);
        EXPECT_EQ(console.text().size() > before.size(), c.logged);
        if (c.logged) {
            EXPECT_NE(console.text().find("Bootp detected"), std::string::npos);
        }
        if (std::string(c.typed) == "1.2.3\r") {
            EXPECT_NE(shown.find("\r\n Invalid IP address 1.2.3\r\n"), std::string::npos);
        }
    }
}

TEST_F(NetworkMenus, ScreenMarksBootpValues) {
    session_->work.bootp = 1;
    std::string shown = output_of([&] { show_network_config(*session_); });
    EXPECT_NE(shown.find(" [I] IP Address  :     192.168.1.5* (    192.168.1.5) \r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" [G] Gateway     :         0.0.0.0* (        0.0.0.0) \r\n\n"), std::string::npos);
}

TEST_F(NetworkMenus, DumpPrintsBelowTheScreen) {
    std::string shown = keys("R");
    EXPECT_EQ(session_->state, STATE_NETWORK);
    EXPECT_EQ(shown.find("\x1b[H"), std::string::npos) << "printed without clearing";
    // Needed beside the check above, because an empty output would also lack the cursor-home
    // sequence.
    EXPECT_FALSE(shown.empty());
}

TEST_F(NetworkMenus, OtherAddressesAndTheirMessages) {
    keys("g010.001.001.254\r");
    EXPECT_EQ(session_->work.gateway[3], 254);
    EXPECT_NE(keys("nxx\r").find("\r\n Invalid netmask xx\r\n"), std::string::npos);
    EXPECT_NE(keys("b300.1.1.1\r").find("\r\n Invalid broadcast address 300.1.1.1\r\n"), std::string::npos);
    EXPECT_NE(keys("g1\r").find("\r\n Invalid GW address 1\r\n"), std::string::npos);
    EXPECT_EQ(session_->work.bootp, 0) << "only the IP address sets the flag";
}

// Positions are typed from 1 while slots count from 0: 2 on {1, 2, 3} removes slot 1 and moves the
// third address up, leaving {1, 3}. 0 and 4 lie just outside the range and are refused; escape
// deletes nothing and gives no message.
TEST_F(NetworkMenus, LogDestinationsDeleteShiftsUp) {
    keys("l");
    ASSERT_EQ(session_->state, STATE_LOG_SERVICE);
    sysconfig& work = session_->work;
    struct delete_case {
        const char* typed;
        std::vector<int> left;
        bool refused;
    } cases[] = {{"1\r", {2, 3}, false}, {"2\r", {1, 3}, false}, {"3\r", {1, 2}, false},
                 {"0\r", {1, 2, 3}, true}, {"4\r", {1, 2, 3}, true}, {"2\x1b", {1, 2, 3}, false}};
    for (const delete_case& c : cases) {
        SCOPED_TRACE(c.typed);
        set_destinations(work.log_destination_count, work.log_destinations, {1, 2, 3});
        keys("d");
        ASSERT_EQ(session_->state, STATE_LOG_DESTINATION_DELETE);
        std::string shown = keys(c.typed);
        EXPECT_EQ(last_bytes(work.log_destination_count, work.log_destinations), c.left);
        EXPECT_EQ(shown.find("\r\n Please enter a value between 1 and 3\r\n") != std::string::npos, c.refused);
        EXPECT_EQ(work.log_destinations[2][3], c.left.size() < 3 ? 0 : 3) << "the freed slot is cleared";
        EXPECT_EQ(session_->state, STATE_LOG_SERVICE);
    }
}

TEST_F(NetworkMenus, LogServiceLimitsAndEmptyList) {
    keys("l");
    sysconfig& work = session_->work;
    std::string shown = keys("d");
    EXPECT_EQ(shown, "\r\n Nothing to delete !\r\n");
    EXPECT_NE(keys("\x0c").find("*no log destination specified*"), std::string::npos);
    keys("a010.0.0.9\r");
    EXPECT_EQ(last_bytes(work.log_destination_count, work.log_destinations), std::vector<int>{9});
    keys("abad\r");
    EXPECT_EQ(work.log_destination_count, 1);
    // Eight entries fill the list. The add key then answers with its refusal before anything else
    // and opens no prompt, so the count stays at 8.
    set_destinations(work.log_destination_count, work.log_destinations, {1, 2, 3, 4, 5, 6, 7, 8});
    shown = keys("a");
    EXPECT_EQ(shown.find("\r\n Sorry, no more destinations\r\n"), 0u);
    EXPECT_EQ(session_->state, STATE_LOG_SERVICE);
    EXPECT_EQ(work.log_destination_count, 8);
    keys("m");
    EXPECT_EQ(work.message_log, 1);
    EXPECT_NE(keys("\x0c").find(" Message Log : yes"), std::string::npos);
    keys("q");
    EXPECT_EQ(session_->state, STATE_NETWORK);
}

// The list fills downwards in two columns of four, which puts 5 beside 1 and 8 beside 4.
TEST_F(NetworkMenus, SnmpScreenColumnsAndLimits) {
    keys("s");
    ASSERT_EQ(session_->state, STATE_SNMP);
    sysconfig& work = session_->work;
    strcpy(work.write_community, "private");
    set_destinations(work.trap_destination_count, work.trap_destinations, {1, 2, 3, 4, 5, 6, 7, 8});
    std::string shown = keys("\x0c");
    EXPECT_NE(shown.find("                1) 10.0.0.1                     5) 10.0.0.5       \r\n"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find("                4) 10.0.0.4                     8) 10.0.0.8       \r\n"), std::string::npos);
    EXPECT_NE(shown.find(" [W] Write Community : private         \r\n"), std::string::npos);
    EXPECT_EQ(keys("a").find("\r\n Sorry, no more destinations\r\n"), 0u);
    EXPECT_EQ(work.trap_destination_count, 8);

    // Entries 6 to 8 still hold the addresses from the full list, so a second row without a
    // right-hand entry shows that the screen goes by the count.
    set_destinations(work.trap_destination_count, work.trap_destinations, {1, 2, 3, 4, 5});
    shown = keys("\x0c");
    EXPECT_NE(shown.find("                1) 10.0.0.1                     5) 10.0.0.5       \r\n"
                         "                2) 10.0.0.2       \r\n"),
              std::string::npos);

    // With a single entry there is nothing to choose, so d deletes at once and redraws; the delete
    // line then drops off the menu.
    set_destinations(work.trap_destination_count, work.trap_destinations, {7});
    shown = keys("d");
    EXPECT_EQ(work.trap_destination_count, 0) << "one destination goes without a question";
    EXPECT_NE(shown.find("*no trap destinations configured*"), std::string::npos);
    EXPECT_EQ(shown.find("[D] Delete Trap Destination"), std::string::npos);

    session_->write_right = 0;
    shown = keys("\x0c");
    EXPECT_NE(shown.find(" [W] Write Community :                 \r\n"), std::string::npos)
        << "read-only users see no write community";
}

// The first letter of each string is the menu key and the rest is the answer to its prompt. The
// trap community ends in escape and therefore stays empty.
TEST_F(NetworkMenus, SnmpTextsAndToggles) {
    keys("s");
    sysconfig& work = session_->work;
    keys("Nrack-9\r");
    keys("Cnoc\r");
    keys("Lhall 2\r");
    keys("Rpub\r");
    keys("Tx\x1b");
    keys("S");
    keys("M");
    EXPECT_STREQ(work.name, "rack-9");
    EXPECT_STREQ(work.contact, "noc");
    EXPECT_STREQ(work.location, "hall 2");
    EXPECT_STREQ(work.read_community, "pub");
    EXPECT_STREQ(work.trap_community, "");
    EXPECT_EQ(work.auth_traps, 1);
    EXPECT_EQ(work.snmp_access, 1);
    keys("a1.2.3.4\r");
    keys("a5.6.7.8\r");
    std::string shown = keys("a9.9.9\r");
    EXPECT_NE(shown.find("\r\n IP address 9.9.9 is not valid\r\n"), std::string::npos);
    keys("d");
    EXPECT_EQ(session_->state, STATE_TRAP_DESTINATION_DELETE);
    pauses_taken.clear();
    keys("1\r");
    EXPECT_EQ(pauses_taken, std::vector<unsigned>{3000});
    EXPECT_EQ(last_bytes(work.trap_destination_count, work.trap_destinations), std::vector<int>{8});

    // Return writes the edits and signals once; the menu is the network screen.
    keys("\r");
    EXPECT_EQ(session_->state, STATE_NETWORK);
    EXPECT_STREQ(config_->name, "rack-9");
    EXPECT_EQ(config_->trap_destination_count, 1);
    EXPECT_EQ(hups_seen, 1);
    // The configuration starts at 5, and the whole set of edits goes out as one write, which adds
    // one.
    EXPECT_EQ(config_->change_counter, 6u);
}

}  // namespace
