/*
 * A stage's libsysdorn told apart from the build tree's: same name and
 * soname, but its platform answer is 77, a code no gateway has. dornvm's
 * check links a program against it to see which library the guest loads.
 * Built with another soname, it is a library the loader will not find.
 */
int get_hw_platform(void) { return 77; }
