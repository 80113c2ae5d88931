/*
 * Works out, once per pass, which alarm filters are active and raises their traps, messages, LED
 * and buzzer. For each filter the terms of inputs, sensors and other filters' results are ORed,
 * inverted if so configured, latched if the filter feeds itself, and stored in sysstat. Filters
 * run in index order, so one naming a lower filter sees this pass's result and one naming a higher
 * filter sees the previous pass's. Edges are found by comparing a result with the one before it.
 */
#include "rack/vigild/filter_engine.h"

#include <string.h>

#include "rack/lib/network_log.h"
#include "rack/lib/rack_clock.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/message_ring.h"

namespace {

constexpr int yes = 1;

void clear_channel(feedback_channel_state& channel) {
    channel.armed = channel.release = channel.on = 0;
    channel.idle = 1;
}

// THRU condition: the term follows the source with DELAY after its rise and
// HOLD after its fall. With DELAY 0 and HOLD above 0 an idle channel waits
// for the source to rise (it would otherwise turn on without a source).
int pass_condition(feedback_channel_state& st, int source, int previous, int32_t delay, int32_t hold, time_t now) {
    // While idle the timer moves along with now, so a delay above 0 cannot run out before a rise
    // has ended the idle state.
    if (st.idle)
        st.timer = now;
    // A rise during the delay, neither on nor idle, leaves the timer alone: a flickering source
    // does not prolong the delay.
    if (source && !previous && (st.on || st.idle)) {
        st.timer = now;
        st.idle = 0;
    }
    bool waits_for_rise = st.idle && delay <= 0 && hold > 0;
    // With DELAY 5 and HOLD 3, a source active from 100 to 102 still turns the term on at 105; it
    // goes off again at 108.
    if (now >= st.timer + delay && !st.on && !waits_for_rise) {
        st.on = 1;
        st.timer = now;
    }
    if (now >= st.timer + hold) {
        if (!st.on)
            return 0;
        if (!source) {
            st.on = 0;
            st.idle = 1;
        }
    }
    if (st.on) {
        // Each active pass renews the timer, so HOLD counts from the last pass that saw the source
        // active.
        if (source)
            st.timer = now;
        return 1;
    }
    return 0;
}

// CONDITIONAL: the source must stay active for DELAY seconds; the term then
// holds for HOLD seconds after the source falls.
int conditional(feedback_channel_state& st, int source, int previous, int32_t delay, int32_t hold, time_t now) {
    // A source that falls before DELAY is over loses the time gathered: with DELAY 5, active from
    // 100 to 103 gives no term at all.
    if (!source && !st.armed) {
        st.timer = 0;
        return 0;
    }
    if (!previous && !st.armed)
        st.timer = now;
    if (now >= st.timer + delay && !st.armed)
        st.armed = 1;
    if (!source && previous) {
        if (!st.armed)
            return 0;
        st.timer = now;
        st.release = 1;
    }
    if (st.armed) {
        // With HOLD 3 and a fall seen at 120, the term stays 1 up to 122 and is 0 from 123. With
        // HOLD 0 it ends in the pass that sees the fall.
        if (now >= st.timer + hold && st.release) {
            st.armed = 0;
            st.release = 0;
            return 0;
        }
        return 1;
    }
    return 0;
}

bool valid_filter(int32_t index) { return index >= 0 && index < FILTER_COUNT; }

bool names_itself(const filter_entry& filter, int i, int c) { return filter.feedback_filter[c] == i; }

bool is_self_channel(const filter_entry& filter, int i, int c) {
    return names_itself(filter, i, c) && filter.feedback_effect[c] == FILTER_THRU;
}

int feedback_part(const filter_entry& filter, int i, filter_state& state, const sysstat* status, time_t now) {
    int part = 0;
    // There is no early exit: the channels' timers have to advance in each pass, even when an
    // earlier term is already 1.
    for (int c = 0; c < FEEDBACK_CHANNELS; c++) {
        int32_t source = filter.feedback_filter[c];
        int32_t effect = filter.feedback_effect[c];
        // A filter feeding itself through THRU is left out here; evaluate_filter handles it with
        // self_latch.
        if (!valid_filter(source) || effect == FILTER_OFF || is_self_channel(filter, i, c))
            continue;
        int r = status->filter_result[source];
        int p = status->filter_previous_result[source];
        feedback_channel_state& channel = state.channel[c];
        int term = filter.feedback_condition[c] == FEEDBACK_CONDITIONAL
                       ? conditional(channel, r, p, filter.feedback_delay[c], filter.feedback_hold[c], now)
                       : pass_condition(channel, r, p, filter.feedback_delay[c], filter.feedback_hold[c], now);
        if (effect == FILTER_INVERT)
            term = !term;
        part |= term;
    }
    return part;
}

int input_part(const filter_entry& filter, const sysconfig* config) {
    for (int n = 0; n < INPUT_COUNT; n++) {
        int state = config->inputs[n].state;
        if ((filter.input_effect[n] == FILTER_THRU && state == 1) ||
            (filter.input_effect[n] == FILTER_INVERT && state == 0))
            return 1;
    }
    return 0;
}

// Values and thresholds compare signed: temperatures go below 0.
int threshold(int32_t mode, int32_t value, int32_t limit) {
    // An unused threshold counts as met, so that a channel can use the other alone. At limit 30 a
    // value of 30 meets MODE_GREATER but not MODE_LESS.
    if (mode == MODE_OFF)
        return 1;
    int met = value >= limit;
    return mode == MODE_LESS ? !met : met;
}

// The terms of one kind of channel (temperature, humidity or mains).
struct channel_terms {
    const int32_t* effect;
    const int32_t* thres_a;
    const int32_t* mode_a;
    const int32_t* thres_b;
    const int32_t* mode_b;
};

int channel_part(const channel_terms& terms, const int32_t* values, int count) {
    int part = 0;
    for (int j = 0; j < count; j++) {
        if (terms.effect[j] == FILTER_OFF)
            continue;
        // Both have to be met, which makes a window: GREATER 10 with LESS 30 covers 10 to 29. With
        // both modes off this is 1 for any value.
        int term = threshold(terms.mode_a[j], values[j], terms.thres_a[j]) &&
                   threshold(terms.mode_b[j], values[j], terms.thres_b[j]);
        if (terms.effect[j] == FILTER_INVERT)
            term = !term;
        part |= term;
    }
    return part;
}

int sensor_part(const filter_entry& f, const sysconfig* config) {
    int32_t temperatures[TEMPERATURE_COUNT], humidities[HUMIDITY_COUNT], mains[MAINS_CHANNELS];
    for (int j = 0; j < TEMPERATURE_COUNT; j++)
        temperatures[j] = config->temperatures[j].value;
    for (int j = 0; j < HUMIDITY_COUNT; j++)
        humidities[j] = config->humidities[j].value;
    for (int j = 0; j < MAINS_CHANNELS; j++)
        mains[j] = config->mains[j].voltage;
    const channel_terms temperature = {f.temperature_effect, f.temperature_thres_a, f.temperature_mode_a,
                                       f.temperature_thres_b, f.temperature_mode_b};
    const channel_terms humidity = {f.humidity_effect, f.humidity_thres_a, f.humidity_mode_a, f.humidity_thres_b,
                                    f.humidity_mode_b};
    const channel_terms mains_terms = {f.mains_effect, f.mains_thres_a, f.mains_mode_a, f.mains_thres_b,
                                       f.mains_mode_b};
    return channel_part(temperature, temperatures, TEMPERATURE_COUNT) |
           channel_part(humidity, humidities, HUMIDITY_COUNT) | channel_part(mains_terms, mains, MAINS_CHANNELS);
}

bool filter_is_off(const filter_entry& filter, const sysstat* status, int i) {
    return filter.effect == FILTER_OFF || status->filter_disabled[i] == 1;
}

void reset_filter(filter_entry& filter, filter_state& state, sysstat* status, int i) {
    status->filter_result[i] = 0;
    for (feedback_channel_state& channel : state.channel) {
        channel.timer = 0;
        clear_channel(channel);
    }
    filter.confirm_request = 0;
    status->saved_effect[i] = 0;
    state.self_latch = 0;
}

// The filter's effects while it is active; p is its previous result.
void raise_effects(const filter_entry& filter, filter_state& state, sysstat* status, const sysconfig* config,
                   int i, int p, time_t now) {
    char description[DESCRIPTION_LEN + 1];
    memcpy(description, filter.description, DESCRIPTION_LEN);
    description[DESCRIPTION_LEN] = '\0';
    if (filter.trap != TRAP_NO && p == 0)
        send_filter_trap(i + 1, description);
    // The first trap went out above; here its time is noted. The comparison is strict: after a
    // trap at 1000 the next follows at 1060 at the earliest.
    if (filter.trap == TRAP_REPEAT) {
        if (p == 0) {
            state.last_trap_time = now;
        } else if (p == 1 && now - state.last_trap_time > REPEAT_TRAP_SECONDS) {
            send_filter_trap(i + 1, description);
            state.last_trap_time = now;
        }
    }
    if (filter.led == yes)
        status->led_count++;
    if (filter.buzzer == yes)
        status->buzzer_count++;
    if (filter.priority != PRIORITY_NONE && p == 0) {
        insert_message(i + 1, filter.priority, description);
        if (config->message_log)
            log_message("Filter %d: %s", i + 1, description);
    }
}

void evaluate_filter(int i, sysconfig* config, sysstat* status, time_t now) {
    filter_entry& filter = config->filters[i];
    filter_state& state = filter_states[i];
    // This comes before the previous result is overwritten: a filter that inverts its own result
    // needs both old values to find an edge.
    int feedback = feedback_part(filter, i, state, status, now);
    status->filter_previous_result[i] = status->filter_result[i];

    bool off = filter_is_off(filter, status, i);
    // A confirmed filter with a reactivation time has its effect parked in saved_effect, where 0
    // means nothing is parked.
    bool waiting = filter.reactivation != 0 && status->saved_effect[i] != 0;
    if (off && waiting && (names_itself(filter, i, 0) || names_itself(filter, i, 1))) {
        clear_channel(state.channel[names_itself(filter, i, 0) ? 0 : 1]);
        state.self_latch = 0;
        status->filter_result[i] = 0;
    }
    if (off && !waiting) {
        reset_filter(filter, state, status, i);
        return;
    }
    if (off) {
        // Confirmed at 1000 with reactivation 30, the filter rests through 1029; at 1030 its
        // effect comes back and it is evaluated in the same pass.
        if (now < state.reactivation_start + filter.reactivation)
            return;
        filter.effect = status->saved_effect[i];
        status->saved_effect[i] = 0;
    }
    if (status->filter_result[i] == 1 && filter.confirmation == yes && filter.confirm_request == 1) {
        filter.confirm_request = 0;
        if (filter.reactivation != 0) {
            state.reactivation_start = now;
            status->saved_effect[i] = (uint8_t)filter.effect;
        }
        // Turning the effect off keeps the filter quiet. Without a reactivation time nothing here
        // restores it, and the next pass resets the filter's state.
        filter.effect = FILTER_OFF;
        status->filter_result[i] = 0;
        return;
    }

    int x = input_part(filter, config) | sensor_part(filter, config) | feedback;
    if (filter.effect == FILTER_INVERT)
        x = !x;
    bool self_channel = is_self_channel(filter, i, 0) || is_self_channel(filter, i, 1);
    // Taken after the inversion, the latch keeps the filter active once its condition has gone,
    // for example until it is confirmed or switched off.
    if (self_channel && x)
        state.self_latch = 1;
    if (!self_channel || filter_is_off(filter, status, i))
        state.self_latch = 0;
    if (state.self_latch)
        x = 1;
    status->filter_result[i] = x;
    if (x)
        raise_effects(filter, state, status, config, i, status->filter_previous_result[i], now);
}

}  // namespace

filter_state filter_states[FILTER_COUNT];

void evaluate_filters() {
    sysconfig* config = config_memory;
    sysstat* status = status_memory;
    time_t now = rack_now();
    status->led_count = 0;
    status->buzzer_count = 0;
    for (int i = 0; i < FILTER_COUNT; i++)
        evaluate_filter(i, config, status, now);
    set_status_led(FILTER_LED, status->led_count != 0);
    set_buzzer(status->buzzer_count != 0);
}

void reset_filter_engine() {
    for (int i = 0; i < FILTER_COUNT; i++) {
        filter_states[i] = filter_state{};
        // A request left in sysconfig would otherwise confirm the filter one pass after its first
        // activation.
        config_memory->filters[i].confirm_request = 0;
    }
}
