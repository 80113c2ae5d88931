// The built-in test table. The hardware tests themselves are not in this
// build yet: each entry reports so, as a failure, so that no run passes them.
#include "switchtest/Monitor.h"
#include "switchtest/Console.h"

namespace {
constexpr uint8_t NOT_BUILT_CODE = 0xFF;
}

void test_not_built(ERR_MSG* msg)
{
    pb_printf("not built\n\r");
    msg->error_code = NOT_BUILT_CODE;
    error_printf(msg, "not built");
    send_error(msg);
    msg->error_code = NOT_BUILT_CODE;
}

FN_TEST test_tab_space[BUILTIN_TEST_COUNT] = {
    {test_not_built, "Test of VMQ ASIC"},
    {test_not_built, "Short RAM test"},
    {test_not_built, "Long RAM test"},
    {test_not_built, "Test of temperature sensor in KVU-Block"},
    {test_not_built, "Read out board position and subrack ID"},
    {test_not_built, "Setup"},
    {test_not_built, "test of Power"},
    {test_not_built, "Interrupt test"},
    {test_not_built, "Read out temperature on board "},
    {test_not_built, "Test of temperature sensor on the daugther board"},
    {test_not_built, "test of component GT48330(DD17)"},
    {test_not_built, "test of Switch"},
    {test_not_built, "Dump of all registers in GT48360(DD24)"},
    {test_not_built, "Dump of all registers in GT48350(DD1)"},
    {test_not_built, "Dump of all registers in GT48350(DD5)"},
    {test_not_built, "Dump of all registers in GT48350(DD9)"},
    {test_not_built, "Dump of all registers in GT48350(DD13)"},
};
