/*
 * Hands control to app::run and exits with status 0 once it returns.
 */
#include "app/startup.h"

int main() { app::run(); }
