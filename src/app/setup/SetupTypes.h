#pragma once

// Registers `Sources` (the set-up's sources, destinations and volumes the set-up views read)
// and `FolderListing` (the folder chooser's listings) under `import Zelk`.
void registerSetupTypes();
