// The main of every test program: moves the user's folders into a private test
// folder, starts wxBase, and runs the tests.
namespace testsupport {
int runCoreTests(int argc, char** argv);
}  // namespace testsupport

int main(int argc, char** argv) { return testsupport::runCoreTests(argc, argv); }
