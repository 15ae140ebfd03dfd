#pragma once

#include <memory>

#include "app/core/server.h"

namespace orvane::app {

struct Providers;

/// Sets up the outside services that the settings name. One that cannot be is logged, and stays off.
std::shared_ptr<Providers> connectProviders(const Server& server);

void registerPhotos(Server& server);
void registerImages(Server& server, const std::shared_ptr<Providers>& providers);
void registerVideos(Server& server);
void registerExportMP4(Server& server);
void registerBrandKit(Server& server);
void registerBrandImport(Server& server, std::shared_ptr<Providers> providers);
void registerFonts(Server& server);

}  // namespace orvane::app
