// Keeps the library non-empty until its first sources land.
namespace fab {
int GameModuleVersion() { return 1; }
}
