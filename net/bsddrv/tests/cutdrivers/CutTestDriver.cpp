// A test stack driver, cut like the stack's own: it defines the same plain
// names as every other test driver (state, levelCalls, sharedName, the
// library's mb and friends) and registers bring-up functions with "bsdEnv".
// Built per driver with CUT_TEST_NAME (0 for the object linked twice, which
// names itself "cutTwice.0" or "cutTwice.1" by what is already published),
// CUT_TEST_STATE, CUT_TEST_POSITION and the two levels it registers at.
#include "net/bsd/env/bsdenv.h"
#include "net/bsddrv/tests/cutdrivers/CutTestControl.h"
#include "prom/driverapi/KoralDriverApi.h"
#include "prom/kernel/PromKernelPublish.h"
#include "prom/kernel/PublishOrder.h"

int state;
int levelCalls;
CutTestSink sink;
KoralDriver record;
#define CUT_TEST_TEXT(x) CUT_TEST_TEXT_(x)
#define CUT_TEST_TEXT_(x) #x
char name[16];
char tags[3][24];

const char* sharedName() { return name; }

namespace {
void atLevel(void* tag) {
    ++levelCalls;
    if (sink.append)
        sink.append(sink.context, static_cast<const char*>(tag));
}

void makeTag(char* tag, const char* suffix) {
    int at = 0;
    for (const char* p = name; *p; ++p)
        tag[at++] = *p;
    tag[at++] = ':';
    for (const char* p = suffix; *p; ++p)
        tag[at++] = *p;
    tag[at] = 0;
}

int init() {
    state = 0;
    levelCalls = 0;
    bsdenv_libinit();
    state = CUT_TEST_STATE + (name[9] == '1');
    makeTag(tags[0], CUT_TEST_TEXT(CUT_TEST_LEVEL1));
    makeTag(tags[1], CUT_TEST_TEXT(CUT_TEST_LEVEL2));
    makeTag(tags[2], "late");
    bsdenv_initf(atLevel, tags[0], CUT_TEST_LEVEL1);
    bsdenv_initf(atLevel, tags[1], CUT_TEST_LEVEL2);
    return 0;
}

int control(int, unsigned code, void* argument) {
    switch (code) {
    case cutTestReport: {
        auto* report = static_cast<CutTestReport*>(argument);
        report->state = state;
        report->stateAddress = &state;
        report->mb = mb;
        report->timerwrapper = _bsdENVgruuk_tw;
        report->promArea = Koral_getPromInterface();
        report->levelCalls = levelCalls;
        report->sharedName = sharedName();
        return 0;
    }
    case cutTestSetSink:
        sink = *static_cast<CutTestSink*>(argument);
        return 0;
    case cutTestRegisterLate:
        bsdenv_initf(atLevel, tags[2], 0);
        return 0;
    default:
        return -1;
    }
}

void publish(PromInterface* area) {
    Koral_driverInitialize(area);
    const char* fixed = CUT_TEST_NAME;
    const char* chosen = fixed ? fixed : Koral_driverLookup("cutTwice.0") ? "cutTwice.1" : "cutTwice.0";
    int i = 0;
    for (; chosen[i] && i < 15; ++i)
        name[i] = chosen[i];
    name[i] = 0;
    record.driverName = name;
    record.init = init;
    record.control = control;
    Koral_driverPublish(&record);
}
}  // namespace

PromKernelPublish cutTestPublishRecord PROM_PUBLISH_AT(CUT_TEST_POSITION)(publish);
