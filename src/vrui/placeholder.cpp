// Keeps the library non-empty until its first sources land.
namespace VelourUI {
int LibraryVersion() { return 1; }
}
