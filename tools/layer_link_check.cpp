// Linked with the whole of one layer's library and only the layers it declares: the link fails
// when any file of the layer calls into a layer above it.
int main() { return 0; }
