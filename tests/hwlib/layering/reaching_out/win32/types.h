// The ground floor: includes nothing of the project.
#include <cstdint>
