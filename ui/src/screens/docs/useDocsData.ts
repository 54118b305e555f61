// The documents screen's reads and writes in Pelko: the spaces with their trees, the document
// opened, and a document put back to an earlier version.
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { useStore, useStoreObject } from "../../store/react";
import { succeeded } from "../useLoad";
import { usePagesWorkspace, usePresence } from "../usePages";
import type { Doc, DocNode, Space } from "./model";

export function useDocsData() {
  const store = useStoreObject();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const pelko = useStore((s) => s.pelko);
  const [spaces, setSpaces] = useState<Space[] | null>(null);
  const [trees, setTrees] = useState<Record<string, DocNode[]> | null>(null);
  const [chosen, setChosen] = useState<Record<string, boolean>>({});
  const [doc, setDoc] = useState<Doc | null>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [agentOn, setAgentOn] = useState(false);
  const asked = useRef(0);
  const people = usePresence(workspace, openId, "document");

  useEffect(() => {
    setSpaces(null);
    setTrees(null);
    setDoc(null);
    setOpenId(null);
    setError(null);
    setChosen({});
    if (!workspace) return;
    let gone = false;
    void (async () => {
      try {
        const list = ((await store.api.docsSpaces(workspace)) as Space[]) ?? [];
        if (gone) return;
        setSpaces(list);
        const read: Record<string, DocNode[]> = {};
        for (const space of list) {
          read[space.key] = ((await store.api.docsTree(workspace, space.key)) as DocNode[]) ?? [];
          if (gone) return;
        }
        setTrees(read);
      } catch (failure) {
        if (!gone) setError(errorText(failure));
      }
    })();
    return () => {
      gone = true;
    };
  }, [store, workspace]);

  const open = async (id: string, quietly = false): Promise<Doc | null> => {
    if (!workspace) return null;
    const ask = ++asked.current;
    setOpenId(id);
    if (!quietly) setReading(true);
    try {
      const read = (await store.api.docsRead(workspace, id)) as Doc;
      if (ask === asked.current) {
        setDoc(read);
        setError(null);
      }
      return read;
    } catch (failure) {
      if (ask === asked.current) {
        setDoc(null);
        setError(errorText(failure));
      }
      return null;
    } finally {
      if (ask === asked.current) setReading(false);
    }
  };

  const restore = (workspace: string, id: string, version: number) => succeeded(store, () => store.api.docsRestore(workspace, id, version));

  return { pages, workspace, pelko, spaces, trees, chosen, setChosen, doc, openId, reading, error, agentOn, setAgentOn, people, open, restore };
}
