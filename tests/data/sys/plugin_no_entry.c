/* A library without the plug-in entry point. */
int velth_not_a_plugin(void) { return 1; }
