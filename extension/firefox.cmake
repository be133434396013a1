# The Firefox edition of the extension, in build/extension-firefox/: the
# same files, and a manifest made from manifest.json for Firefox. Firefox
# runs the worker as a background module script rather than a service
# worker, finds the extension by its add-on id instead of by its key, and
# shows the options in a tab of their own.
set(HANGUL_GECKO_ID "hangul-engine@korean-input")
set(HANGUL_FIREFOX_MIN "128.0")

file(READ ${CMAKE_CURRENT_SOURCE_DIR}/manifest.json manifest)
string(JSON worker GET "${manifest}" background service_worker)
string(JSON manifest SET "${manifest}" background
       "{\"scripts\": [\"${worker}\"], \"type\": \"module\"}")
string(JSON manifest REMOVE "${manifest}" key)
string(JSON manifest REMOVE "${manifest}" minimum_chrome_version)
string(JSON options GET "${manifest}" options_page)
string(JSON manifest REMOVE "${manifest}" options_page)
string(JSON manifest SET "${manifest}" options_ui
       "{\"page\": \"${options}\", \"open_in_tab\": true}")
string(JSON manifest SET "${manifest}" browser_specific_settings
       "{\"gecko\": {\"id\": \"${HANGUL_GECKO_ID}\", \"strict_min_version\": \"${HANGUL_FIREFOX_MIN}\", \"data_collection_permissions\": {\"required\": [\"none\"]}}}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/extension-firefox/manifest.json
     CONTENT "${manifest}\n" @ONLY)
