#!/bin/sh
# Prints the marker that switches the running automation off after this run.
# Only for one-shot or finished automations; never on a run that still waits.
printf '%s\n' '<<automation:disable>>'
