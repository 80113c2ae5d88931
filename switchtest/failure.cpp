/*
 * Formats one fault into the result record, prints it on the console if console_text is given,
 * then sends the record.
 */
#include "switchtest/HwTests.h"
#include "switchtest/Console.h"
#include "switchtest/Monitor.h"

void report_failure(ERR_MSG* msg, const char* record_text, const char* console_text, uint32_t arg)
{
    error_printf(msg, record_text, arg);
    if (console_text)
        pb_printf(console_text, arg);
    send_error(msg);
}
