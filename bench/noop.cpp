// The start-up floor: a program that returns at once.
int main() { return 0; }
