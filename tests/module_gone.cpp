// A library that the stand-in module needs and the test leaves behind.
extern "C" int tcs34725_gone_library() { return 0; }
