// CorVex: the panel-correction app.
int main() { return 0; }
