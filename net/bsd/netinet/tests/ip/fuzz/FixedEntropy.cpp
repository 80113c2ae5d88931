// The board's variation source, fixed, so that a fuzzer run repeats: the
// fuzzer links no board.
extern "C" unsigned cpuEntropyWord() { return 0x5eed; }
