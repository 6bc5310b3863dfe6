#pragma once

// Registers `Sources` (the set-up's sources, destinations and volumes the set-up views read)
// under `import Zelk`.
void registerSetupTypes();
