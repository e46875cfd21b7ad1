/* A program that is no service: it ends at once with 3. */
int main(void) { return 3; }
