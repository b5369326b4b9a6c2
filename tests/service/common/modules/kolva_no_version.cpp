// A module without a version resource.
extern "C" int KolvaVersionModule() { return 1; }
