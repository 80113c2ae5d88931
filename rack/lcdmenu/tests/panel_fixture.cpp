/*
 * Lets panel code run against a simulated board, with this process standing in for the daemon. The
 * board, the lock file and the SIGHUP handler are set up once and stay for the whole program. The
 * two areas are cleared and given defaults before each test, so no test sees another's values.
 * Keys go in through handle_keys, and the text is read back from the board.
 */
#include "rack/lcdmenu/tests/panel_fixture.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rack/lcdmenu/lcd.h"
#include "rack/lib/config_defaults.h"
#include "rack/lib/lcd_port_lock.h"
#include "rack/lib/shared_areas.h"

namespace {

std::string board_file, lock_file;
sysconfig test_config;
sysstat test_status;

int scheduler_granted() { return 0; }

void count_hup(int) { PanelTest::hups_ = PanelTest::hups_ + 1; }

std::string temporary(const char* pattern) {
    std::string name = pattern;
    int fd = mkstemp(name.data());
    if (fd >= 0)
        close(fd);
    return name;
}

}  // namespace

sim_board* PanelTest::board_ = nullptr;
volatile sig_atomic_t PanelTest::hups_ = 0;

// The port layer picks its board once per process: every suite shares one
// board file, removed at the end of the program.
class BoardFiles : public ::testing::Environment {
public:
    void TearDown() override {
        unlink(board_file.c_str());
        unlink(lock_file.c_str());
    }
};
::testing::Environment* const board_files = ::testing::AddGlobalTestEnvironment(new BoardFiles);

void PanelTest::SetUpTestSuite() {
    if (board_)
        return;
    board_file = temporary("/tmp/panel-boardXXXXXX");
    lock_file = temporary("/tmp/panel-lockXXXXXX");
    // Must be set before lcd_init, the first port access here, because the choice of board is
    // final.
    setenv("RACKIO_SIM", board_file.c_str(), 1);
    // The path is borrowed from lock_file, which must stay unchanged while the lock is in use.
    lcd_port_lock_path = lock_file.c_str();
    board_ = sim_board_attach(board_file.c_str());
    lcd_ports.set_scheduler = scheduler_granted;
    ASSERT_EQ(lcd_init(), 0);
    struct sigaction hup = {};
    hup.sa_handler = count_hup;
    sigaction(SIGHUP, &hup, nullptr);
}

void PanelTest::TearDownTestSuite() {}

void PanelTest::SetUp() {
    memset(&test_config, 0, sizeof test_config);
    memset(&test_status, 0, sizeof test_status);
    config_memory = &test_config;
    status_memory = &test_status;
    init_config_defaults(0);
    test_config.daemon_pid = (uint32_t)getpid();
    // Marks the message ring as empty; the zero left by memset would name slot 0.
    test_status.ring_index = -1;
    hups_ = 0;
}

void PanelTest::TearDown() {
    config_memory = nullptr;
    status_memory = nullptr;
}

std::string PanelTest::lcd() {
    char text[17];
    sim_lcd_text(board_, text);
    return text;
}

void PanelTest::press(panel_state& panel, uint8_t key) {
    // Keys are active low: KEY_SELECT (0x01) gives 0x0E. The 0x0F after it releases the key, so
    // the same key counts as new next time.
    EXPECT_EQ(handle_keys(panel, (uint8_t)(0x0F & ~key), 1000), -1);
    EXPECT_EQ(handle_keys(panel, 0x0F, 1000), -1);
}
