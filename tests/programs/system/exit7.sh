#!/bin/sh
# Stays until the program lets it go, so the program sees it running first.
while [ ! -e go ]; do sleep 0.01; done
exit 7
