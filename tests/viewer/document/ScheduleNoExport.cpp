// A library without the schedule editor's function.
extern "C" int SomethingElse(void) { return 0; }
