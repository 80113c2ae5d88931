// The built-in test table.
#include "switchtest/Monitor.h"
#include "switchtest/HwTests.h"

// Binds the test functions to their menu texts. The position fixes the number the help shows,
// index plus 1, so ReadPos at index 4 is test 5 and inserting an entry renumbers those behind it.
// BUILTIN_TEST_COUNT must grow or shrink with the list, since a count that is too large leaves
// entries with null pointers.
FN_TEST test_tab_space[BUILTIN_TEST_COUNT] = {
    {VMQ, "Test of VMQ ASIC"},
    {ram_test_1, "Short RAM test"},
    {ram_test_2, "Long RAM test"},
    {Temp_sensor_KVU, "Test of temperature sensor in KVU-Block"},
    {ReadPos, "Read out board position and subrack ID"},
    {Setup, "Setup"},
    {Power, "test of Power"},
    {Interrupt_Test_KVU, "Interrupt test"},
    {Temperature, "Read out temperature on board "},
    // the unit's own text, kept as stored logs and peers match it
    {Temp_sensor_KeltoDB, "Test of temperature sensor on the daugther board"},
    {GLink_Test, "test of component GT48330(DD17)"},
    {Switch_Test, "test of Switch"},
    {Switch_dump_register_dev_0, "Dump of all registers in GT48360(DD24)"},
    {Switch_dump_register_dev_1, "Dump of all registers in GT48350(DD1)"},
    {Switch_dump_register_dev_2, "Dump of all registers in GT48350(DD5)"},
    {Switch_dump_register_dev_3, "Dump of all registers in GT48350(DD9)"},
    {Switch_dump_register_dev_4, "Dump of all registers in GT48350(DD13)"},
};
