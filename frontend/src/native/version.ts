// The application's version, as the build read it from the project version
// of the top-level CMakeLists.txt (the one place it is written).
declare const __VELMORA_VERSION__: string;

export const appVersion: string = __VELMORA_VERSION__;
