// The board's variation source, fixed, so that a fuzzer run repeats: the
// fuzz targets link this in place of the board's.
extern "C" unsigned cpuEntropyWord() { return 0x5eed; }
