// A program that does nothing, linked as quietvault-cli is (static, position-independent): the
// floor under the start-up figures bench/run reports on this machine.
int main() { return 0; }
