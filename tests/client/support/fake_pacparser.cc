// A stand-in for the PAC library that reports a version: what the client's
// PAC evaluator logs when the library has one. It evaluates nothing.
extern "C" {

int pacparser_init() { return 1; }
int pacparser_parse_pac_string(const char*) { return 0; }
char* pacparser_find_proxy(const char*, const char*) { return nullptr; }
void pacparser_cleanup() {}
void pacparser_setmyip(const char*) {}
void pacparser_enable_microsoft_extensions() {}
char* pacparser_version() {
  static char version[] = "9.8.7-test";
  return version;
}

}  // extern "C"
