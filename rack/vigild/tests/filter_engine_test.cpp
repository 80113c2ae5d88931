// The filter engine on the virtual clock: terms, feedback conditions,
// self-latch, confirmation and reactivation, traps, messages, LED and buzzer.
#include <string.h>

#include "rack/rackio/rackio_ports.h"
#include "rack/vigild/filter_engine.h"
#include "rack/vigild/tests/engine_fixture.h"

namespace {

// Helpers that build a filter from the defaults and step the engine through time. They write input
// states straight into the configuration, so neither the board nor the input sampling takes part
// in these tests.
class FilterEngine : public EngineTest {
protected:
    // Filter `number` THRU on input line `line` (0-13).
    filter_entry& on_input(int number, unsigned line) {
        // The returned reference lets a test add a trap, a latch or a confirmation to the same
        // filter; terms set before stay in place.
        filter_entry& f = filter(number);
        f.effect = FILTER_THRU;
        f.input_effect[line] = FILTER_THRU;
        return f;
    }
    // Filter `number` THRU on nothing but feedback channel 0 from `source`.
    filter_entry& on_feedback(int number, int source, int condition, int delay, int hold) {
        filter_entry& f = filter(number);
        f.effect = FILTER_THRU;
        // The stored source counts from 0: on_feedback(2, 1, ...) makes filter 2 listen to
        // filters[0], which is filter 1.
        f.feedback_filter[0] = source - 1;
        f.feedback_effect[0] = FILTER_THRU;
        f.feedback_condition[0] = condition;
        f.feedback_delay[0] = delay;
        f.feedback_hold[0] = hold;
        return f;
    }
    void input(unsigned line, int active) { config().inputs[line].state = active; }
    int result(int number) { return status().filter_result[number - 1]; }
    // Evaluates `seconds` times, a second apart, with the input line as
    // given, and gives the result of filter `number` after each.
    std::string trace(int number, unsigned line, int active, int seconds) {
        // One digit per pass, evaluated before the clock moves: the first digit belongs to the
        // time of the call and digit n to n - 1 seconds later. The clock ends one second after the
        // last pass and the input keeps its state, so consecutive traces join without a gap.
        std::string results;
        input(line, active);
        for (int s = 0; s < seconds; s++) {
            evaluate_filters();
            results += (char)('0' + result(number));
            clock_.advance(1);
        }
        return results;
    }
};

TEST_F(FilterEngine, MainsBelowThreshold) {
    filter_entry& f = filter(1);
    f.effect = FILTER_THRU;
    f.mains_effect[2] = FILTER_THRU;
    f.mains_mode_a[2] = MODE_LESS;
    f.mains_thres_a[2] = 180;
    // Filters 2 and 3 have an effect but no term. Without a term the combined condition is false,
    // so THRU gives 0 and INVERT gives 1, whatever the voltage is.
    filter(2).effect = FILTER_THRU;
    filter(3).effect = FILTER_INVERT;
    struct {
        int32_t volts;
        int active;
    } cases[] = {{179, 1}, {180, 0}, {230, 0}, {0, 1}};
    // LESS is strict: with the threshold at 180, 179 V is active and 180 V is not. A reading of 0
    // V counts as below and is not taken for a missing value.
    for (auto c : cases) {
        config().mains[2].voltage = c.volts;
        evaluate_filters();
        EXPECT_EQ(result(1), c.active) << c.volts << " V";
        EXPECT_EQ(result(2), 0) << "no term at all";
        EXPECT_EQ(result(3), 1) << "no term at all, INVERT";
    }
}

// GREATER includes the threshold and LESS does not, so GREATER 20 with LESS 30 is the band 20 to
// 29. The negative readings matter because in an unsigned comparison -5 would be far above 30.
// With both modes OFF the condition holds, and a THRU term is active.
TEST_F(FilterEngine, ThresholdsCompareSigned) {
    struct {
        const char* name;
        int32_t* value;
        int32_t mode_a, thres_a, mode_b, thres_b, effect;
        int32_t v;
        int active;
    } cases[] = {
        {"GREATER 30 at 30", &config().temperatures[0].value, MODE_GREATER, 30, MODE_OFF, 0, FILTER_THRU, 30, 1},
        {"GREATER 30 at 29", &config().temperatures[0].value, MODE_GREATER, 30, MODE_OFF, 0, FILTER_THRU, 29, 0},
        {"GREATER 30 at -5", &config().temperatures[0].value, MODE_GREATER, 30, MODE_OFF, 0, FILTER_THRU, -5, 0},
        {"LESS 0 at -5", &config().temperatures[0].value, MODE_LESS, 0, MODE_OFF, 0, FILTER_THRU, -5, 1},
        {"GREATER -10 at -5", &config().temperatures[0].value, MODE_GREATER, -10, MODE_OFF, 0, FILTER_THRU, -5, 1},
        {"band 20..29 at 25", &config().temperatures[0].value, MODE_GREATER, 20, MODE_LESS, 30, FILTER_THRU, 25, 1},
        {"band 20..29 at 30", &config().temperatures[0].value, MODE_GREATER, 20, MODE_LESS, 30, FILTER_THRU, 30, 0},
        {"INVERT band at 30", &config().temperatures[0].value, MODE_GREATER, 20, MODE_LESS, 30, FILTER_INVERT, 30, 1},
        {"humidity 255 GREATER 100", &config().humidities[0].value, MODE_GREATER, 100, MODE_OFF, 0, FILTER_THRU, 255, 1},
        {"humidity 255 LESS 100", &config().humidities[0].value, MODE_LESS, 100, MODE_OFF, 0, FILTER_THRU, 255, 0},
        {"both modes OFF", &config().humidities[0].value, MODE_OFF, 0, MODE_OFF, 0, FILTER_THRU, 50, 1},
    };
    for (auto c : cases) {
        // Starts each case from the defaults, so a threshold of the case before cannot take part.
        // The value pointers in the table stay good because SetUp clears the same static object.
        SetUp();
        filter_entry& f = filter(1);
        f.effect = FILTER_THRU;
        // The address of the value tells which sensor the case is about and so selects the
        // matching set of threshold fields below.
        bool temperature = c.value == &config().temperatures[0].value;
        int32_t* effect = temperature ? f.temperature_effect : f.humidity_effect;
        (temperature ? f.temperature_mode_a : f.humidity_mode_a)[0] = c.mode_a;
        (temperature ? f.temperature_thres_a : f.humidity_thres_a)[0] = c.thres_a;
        (temperature ? f.temperature_mode_b : f.humidity_mode_b)[0] = c.mode_b;
        (temperature ? f.temperature_thres_b : f.humidity_thres_b)[0] = c.thres_b;
        effect[0] = c.effect;
        *c.value = c.v;
        evaluate_filters();
        EXPECT_EQ(result(1), c.active) << c.name;
    }
}

TEST_F(FilterEngine, InputTerms) {
    filter_entry& f = filter(1);
    f.effect = FILTER_THRU;
    f.input_effect[3] = FILTER_THRU;
    f.input_effect[9] = FILTER_INVERT;
    input(9, 1);
    evaluate_filters();
    EXPECT_EQ(result(1), 0);
    input(3, 1);
    evaluate_filters();
    EXPECT_EQ(result(1), 1);
    input(3, 0);
    input(9, 0);
    evaluate_filters();
    EXPECT_EQ(result(1), 1) << "INVERT term while input 10 is inactive";
}

TEST_F(FilterEngine, PassFeedbackWithDelay) {
    on_input(1, 0);
    on_feedback(2, 1, FEEDBACK_PASS, 10, 0);
    // The source rises in the first pass, at second 0. Seconds 0 to 9 are still within the delay
    // and give ten zeros; the pass at second 10 is the first active one.
    EXPECT_EQ(trace(2, 0, 1, 12), "000000000011");
    // Filter 1 is evaluated before filter 2, so its fall is seen in the same pass, and with hold 0
    // nothing prolongs the result.
    EXPECT_EQ(trace(2, 0, 0, 2), "00") << "falls in the pass in which filter 1 falls";
}

TEST_F(FilterEngine, PassFeedbackWithHold) {
    on_input(1, 0);
    on_feedback(2, 1, FEEDBACK_PASS, 0, 5);
    // An elapsed hold must not look like an active source before there has been one, so the test
    // first waits well beyond 5 seconds.
    EXPECT_EQ(trace(2, 0, 0, 12), "000000000000") << "no term without an active source";
    EXPECT_EQ(trace(2, 0, 1, 3), "111");
    // The hold runs from the last pass with the source active.
    EXPECT_EQ(trace(2, 0, 0, 12), "111100000000") << "held 5 s, then off for good";
    EXPECT_EQ(trace(2, 0, 1, 1), "1");
}

TEST_F(FilterEngine, PassFeedbackWithoutDelayOrHold) {
    on_input(1, 0);
    on_feedback(2, 1, FEEDBACK_PASS, 0, 0);
    EXPECT_EQ(trace(2, 0, 0, 3), "000");
    EXPECT_EQ(trace(2, 0, 1, 3), "111");
    EXPECT_EQ(trace(2, 0, 0, 3), "000");
}

TEST_F(FilterEngine, InvertedFeedbackFromALaterFilter) {
    // Filter 3 is evaluated after filter 1, so filter 1 sees its previous result.
    on_input(3, 0);
    filter_entry& f = on_feedback(1, 3, FEEDBACK_PASS, 0, 0);
    f.feedback_effect[0] = FILTER_INVERT;
    EXPECT_EQ(trace(1, 0, 0, 2), "11");
    // In the pass in which filter 3 rises, filter 1 still reads its old 0, which INVERT turns into
    // 1. The change arrives one pass later, hence "100".
    EXPECT_EQ(trace(1, 0, 1, 3), "100");
}

TEST_F(FilterEngine, ConditionalFeedback) {
    on_input(1, 0);
    on_feedback(2, 1, FEEDBACK_CONDITIONAL, 10, 5);
    // Nine passes stop short of the delay of 10. The fall that follows has to discard the time
    // gathered, or the next rise would come through after fewer than ten zeros.
    EXPECT_EQ(trace(2, 0, 1, 9), "000000000") << "9 s are not enough";
    EXPECT_EQ(trace(2, 0, 0, 3), "000");
    EXPECT_EQ(trace(2, 0, 1, 12), "000000000011");
    // Five ones here against four for PASS with the same hold: the conditional hold counts from
    // the first pass that sees the source inactive, not from the last active one.
    EXPECT_EQ(trace(2, 0, 0, 8), "11111000") << "held 5 s after the source fell";
}

TEST_F(FilterEngine, FeedbackFromNoValidFilterIsNoTerm) {
    // These are stored values, counted from 0, so 0 to 11 name the twelve filters and 12 is the
    // first one past the end.
    for (int32_t source : {-1, 12, 99, -7}) {
        SetUp();
        filter_entry& f = filter(1);
        f.effect = FILTER_THRU;
        f.feedback_filter[0] = source;
        // INVERT makes the difference visible: a bad source read as an inactive filter would give
        // 1, while a term that is left out gives 0.
        f.feedback_effect[0] = FILTER_INVERT;
        evaluate_filters();
        EXPECT_EQ(result(1), 0) << "source " << source;
    }
}

TEST_F(FilterEngine, SelfLatchHoldsUntilConfirmed) {
    filter_entry& f = on_input(1, 0);
    // Stored source 0 is filter 1 itself. Its own result of the pass before is then a term, so one
    // active input keeps the filter on after the input has ended.
    f.feedback_filter[1] = 0;
    f.feedback_effect[1] = FILTER_THRU;
    f.confirmation = 1;
    EXPECT_EQ(trace(1, 0, 0, 2), "00");
    EXPECT_EQ(trace(1, 0, 1, 1), "1");
    EXPECT_EQ(trace(1, 0, 0, 5), "11111") << "latched after the input ended";
    // The confirmation turns the effect off, which breaks the loop: the result becomes 0, and that
    // 0 is what the feedback reads later. With reactivation 0 no effect is saved to be put back.
    f.confirm_request = 1;
    EXPECT_EQ(trace(1, 0, 0, 1), "0");
    EXPECT_EQ(f.effect, FILTER_OFF) << "REACTIVATION 0: off until an operator sets it again";
    EXPECT_EQ(f.confirm_request, 0);
    EXPECT_EQ(status().saved_effect[0], 0);
    EXPECT_EQ(trace(1, 0, 0, 1), "0");
    f.effect = FILTER_THRU;
    EXPECT_EQ(trace(1, 0, 0, 2), "00") << "the latch was cleared while the filter was off";
}

TEST_F(FilterEngine, SelfLatchEndsWhenDisabled) {
    filter_entry& f = on_input(1, 0);
    f.feedback_filter[0] = 0;
    f.feedback_effect[0] = FILTER_THRU;
    EXPECT_EQ(trace(1, 0, 1, 1), "1");
    EXPECT_EQ(trace(1, 0, 0, 1), "1");
    // One disabled pass is enough to end the latch. The result of 0 is what the filter feeds back
    // to itself, so enabling it again does not bring the old state back.
    status().filter_disabled[0] = 1;
    EXPECT_EQ(trace(1, 0, 0, 1), "0");
    status().filter_disabled[0] = 0;
    EXPECT_EQ(trace(1, 0, 0, 1), "0");
}

TEST_F(FilterEngine, ConfirmationWithReactivation) {
    filter_entry& f = on_input(1, 0);
    f.trap = TRAP_ONCE;
    f.confirmation = 1;
    f.reactivation = 300;
    // Set before the filter has been active. The first pass raises the result and leaves the
    // request pending; the second finds the filter active and carries the request out.
    f.confirm_request = 1;
    EXPECT_EQ(trace(1, 0, 1, 1), "1") << "a request for an inactive filter waits";
    EXPECT_EQ(f.confirm_request, 1);
    // Taken before the confirming pass, which runs at exactly this time, as trace moves the clock
    // afterwards. The reactivation is measured from here: still off at 299 seconds, back on at
    // 300.
    time_t confirmed_at = clock_.now();
    EXPECT_EQ(trace(1, 0, 1, 1), "0");
    EXPECT_EQ(f.effect, FILTER_OFF);
    EXPECT_EQ(status().saved_effect[0], FILTER_THRU);
    EXPECT_EQ(f.confirm_request, 0);
    clock_.set(confirmed_at + 299);
    EXPECT_EQ(trace(1, 0, 1, 1), "0");
    EXPECT_EQ(f.effect, FILTER_OFF);
    EXPECT_EQ(traps.size(), 1u);
    clock_.set(confirmed_at + 300);
    EXPECT_EQ(trace(1, 0, 1, 1), "1");
    EXPECT_EQ(f.effect, FILTER_THRU);
    EXPECT_EQ(status().saved_effect[0], 0);
    // The input was active all along, but the result went from 1 to 0 and back, so TRAP_ONCE sends
    // a second trap.
    EXPECT_EQ(traps.size(), 2u) << "a new rise after the reactivation";
}

TEST_F(FilterEngine, ConfirmationNeedsItToBeAllowed) {
    filter_entry& f = on_input(1, 0);
    f.confirm_request = 1;
    // With confirmation not allowed the request has no effect on the result, yet it stays pending
    // until the filter's effect is off.
    EXPECT_EQ(trace(1, 0, 1, 3), "111");
    EXPECT_EQ(f.confirm_request, 1);
    f.effect = FILTER_OFF;
    evaluate_filters();
    EXPECT_EQ(f.confirm_request, 0) << "a reset drops the pending request";
}

TEST_F(FilterEngine, TrapsOnTheRiseAndEverySixtySeconds) {
    struct {
        int32_t mode;
        size_t traps;
    } cases[] = {{TRAP_NO, 0}, {TRAP_ONCE, 1}, {TRAP_REPEAT, 3}};
    for (auto c : cases) {
        SetUp();
        filter_entry& f = on_input(4, 0);
        f.trap = c.mode;
        // 126 passes cover seconds 0 to 125. TRAP_REPEAT sends at 0, 60 and 120, which makes 3;
        // the fall afterwards sends nothing.
        trace(4, 0, 1, 126);
        trace(4, 0, 0, 5);
        EXPECT_EQ(traps.size(), c.traps) << "mode " << c.mode;
        for (const sent_trap& trap : traps) {
            EXPECT_EQ(trap.number, 4);
            EXPECT_EQ(trap.text, "Filter 4");
        }
    }
}

TEST_F(FilterEngine, MessagesGoIntoTheRing) {
    filter_entry& f = on_input(2, 0);
    f.priority = PRIORITY_CRITICAL;
    memset(f.description, 'D', DESCRIPTION_LEN);
    // Fills the description to its last byte, so a copy that relied on a terminating zero would
    // run on past the D's. The stored text has to be cut by length instead.
    f.description[DESCRIPTION_LEN] = 'X';   // no terminating zero in the field
    config().message_log = 1;
    // Set beforehand so that an entry written without clearing the flag would show up as already
    // acknowledged.
    status().message_ring[0].acknowledged = 1;
    // Each round is one rise and so one message. Message n goes to slot (n - 1) modulo 15: the
    // 15th to slot 14, the 16th back to slot 0, where the count stays at 15.
    for (int rise = 1; rise <= 16; rise++) {
        trace(2, 0, 1, 2);
        trace(2, 0, 0, 1);
    }
    EXPECT_EQ(status().message_count, 15);
    EXPECT_EQ(status().ring_index, 0) << "the 16th message replaced the oldest";
    const message_entry& newest = status().message_ring[0];
    EXPECT_EQ(newest.code, 2);
    EXPECT_EQ(newest.priority, PRIORITY_CRITICAL);
    EXPECT_EQ(newest.acknowledged, 0);
    // The last round took three passes of a second each, so its rise was 3 seconds before the
    // present time.
    EXPECT_EQ(newest.time, (uint32_t)(clock_.now() - 3));
    EXPECT_EQ(std::string(newest.text), std::string(32, 'D'));
    ASSERT_EQ(log_lines.size(), 16u);
    EXPECT_EQ(log_lines[0], "Filter 2: " + std::string(32, 'D'));

    config().message_log = 0;
    trace(2, 0, 1, 1);
    EXPECT_EQ(log_lines.size(), 16u) << "MESSAGE-LOG off: the ring only";
    // The 17th message moved the ring on to slot 1 although no line was sent.
    EXPECT_EQ(status().ring_index, 1);
}

TEST_F(FilterEngine, LedAndBuzzerCountActiveFilters) {
    on_input(1, 0).led = 1;
    filter_entry& second = on_input(5, 1);
    second.led = 1;
    second.buzzer = 1;
    input(0, 1);
    input(1, 1);
    evaluate_filters();
    // Two active filters ask for the LED and one for the buzzer. The counts are what keeps the LED
    // on when filter 5 falls while filter 1 is still active.
    EXPECT_EQ(status().led_count, 2);
    EXPECT_EQ(status().buzzer_count, 1);
    // The mask leaves out the relay bits that share the port, so the test depends on these two
    // bits alone.
    EXPECT_EQ(port_outputs() & (rackio::status_led_1 | rackio::buzzer), rackio::status_led_1 | rackio::buzzer);
    input(1, 0);
    evaluate_filters();
    EXPECT_EQ(status().led_count, 1);
    EXPECT_EQ(port_outputs() & (rackio::status_led_1 | rackio::buzzer), rackio::status_led_1);
    input(0, 0);
    evaluate_filters();
    EXPECT_EQ(port_outputs() & (rackio::status_led_1 | rackio::buzzer), 0);
}

TEST_F(FilterEngine, StartUpResetForgetsTimersAndRequests) {
    on_input(1, 0);
    on_feedback(2, 1, FEEDBACK_CONDITIONAL, 10, 0);
    // Five seconds into a delay of ten, so filter 2 has a timer running when the reset comes.
    trace(2, 0, 1, 5);
    filter(7).confirm_request = 1;
    reset_filter_engine();
    EXPECT_EQ(filter(7).confirm_request, 0);
    // filter_states counts from 0, so index 1 is filter 2. The channel has to be idle again with
    // its timer at 0, as if the source had not been seen.
    EXPECT_EQ(filter_states[1].channel[0].idle, 1);
    EXPECT_EQ(filter_states[1].channel[0].timer, 0);
}

}  // namespace
