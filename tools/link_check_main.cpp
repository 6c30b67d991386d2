// Linked with one layer's objects and only the layers below it: the link
// fails when any of those objects calls into a layer above.
int main() { return 0; }
