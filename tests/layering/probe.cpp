// Built only by the layering tests: KORVEL_FORBIDDEN_HEADER names a header the component
// this probe links must not be able to see.
#include KORVEL_FORBIDDEN_HEADER
