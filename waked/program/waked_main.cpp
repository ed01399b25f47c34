// marlowave-waked: the wake helper daemon.
int main() { return 0; }
