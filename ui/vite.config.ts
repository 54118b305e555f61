import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// One page: the start's script, a chunk a screen (or part) loaded when first shown, one stylesheet
// and the woff2 faces, all under /assets with 8-character content hashes: the desktop build packs
// ui/dist into the program as it is.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    target: "es2022",
    reportCompressedSize: false,
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      output: {
        entryFileNames: "assets/index-[hash].js",
        assetFileNames: (info) =>
          info.names.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  server: { port: 1430, strictPort: true },
  test: {
    include: ["tests/**/*.test.ts", "tests/**/*.test.tsx"],
    environment: "jsdom",
    setupFiles: ["tests/setup.ts"],
    testTimeout: 20_000,
    // Set-ups that render the whole app with a long timeline get the time a test gets.
    hookTimeout: 20_000,
  },
});
