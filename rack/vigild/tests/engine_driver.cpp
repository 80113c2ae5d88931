// A test driver for the monitoring engine between processes, run in the
// rack test root (tests/e2e/vigild_engine_test.py).
//
//   engine_driver run    creates the areas as the daemon does, loads the
//                        configuration, takes over the board, prints
//                        "ready", then serves commands from standard input,
//                        one per line, each answered with "ok":
//                          pass      sample_inputs, evaluate_filters, update_outputs
//                          sensors   mc_read_sensors
//                          quit      removes the areas and ends
//   engine_driver show   attaches the existing areas as a client and prints
//                        the input states, filter results, output states
//                        and temperatures, one line each.
#include <stdio.h>
#include <string.h>

#include "rack/lib/config_file.h"
#include "rack/lib/mains_cal.h"
#include "rack/lib/shared_areas.h"
#include "rack/vigild/filter_engine.h"
#include "rack/vigild/filter_trap.h"
#include "rack/vigild/input_sampling.h"
#include "rack/vigild/io_board.h"
#include "rack/vigild/outputs.h"
#include "rack/vigild/sensor_controller.h"

void send_filter_trap(int number, const char* text) { fprintf(stderr, "trap %d %s\n", number, text); }

namespace {

void start_engine() {
    attach_status_memory();
    attach_config_memory(1);
    read_config(1);
    cal_file_read(MAINS_CAL_FILE, &config_memory->calibration, MAINS_CHANNELS);
    io_init();
    clear_outputs();
    reset_filter_engine();
    reset_alert_debounce();
    mc_read_sensors();
}

int run() {
    start_engine();
    printf("ready\n");
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        if (strcmp(line, "pass\n") == 0) {
            sample_inputs();
            evaluate_filters();
            update_outputs();
        } else if (strcmp(line, "sensors\n") == 0) {
            mc_read_sensors();
        } else if (strcmp(line, "quit\n") == 0) {
            break;
        } else {
            printf("unknown command\n");
            fflush(stdout);
            continue;
        }
        printf("ok\n");
        fflush(stdout);
    }
    destroy_config_memory();
    destroy_status_memory();
    return 0;
}

template <typename T>
void print_words(const char* name, const T* words, int count) {
    printf("%s", name);
    for (int i = 0; i < count; i++)
        printf(" %d", (int)words[i]);
    printf("\n");
}

int show() {
    auto* config = static_cast<sysconfig*>(attach_shared_area(SYSCONFIG_KEY_ID, sizeof(sysconfig)));
    auto* status = static_cast<sysstat*>(attach_shared_area(SYSSTAT_KEY_ID, sizeof(sysstat)));
    if (!config || !status) {
        fprintf(stderr, "engine_driver: the areas are missing\n");
        return 1;
    }
    int32_t inputs[INPUT_COUNT], temperatures[TEMPERATURE_COUNT];
    for (int n = 0; n < INPUT_COUNT; n++)
        inputs[n] = config->inputs[n].state;
    for (int j = 0; j < TEMPERATURE_COUNT; j++)
        temperatures[j] = config->temperatures[j].value;
    print_words("inputs", inputs, INPUT_COUNT);
    print_words("filters", status->filter_result, FILTER_COUNT);
    print_words("outputs", status->output_state, OUTPUT_COUNT);
    print_words("temperatures", temperatures, TEMPERATURE_COUNT);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && strcmp(argv[1], "run") == 0)
        return run();
    if (argc == 2 && strcmp(argv[1], "show") == 0)
        return show();
    fprintf(stderr, "usage: engine_driver run|show\n");
    return 2;
}
