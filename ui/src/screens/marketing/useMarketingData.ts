// The marketing screen's reads and writes in Pelko: the campaigns, the creatives of the one chosen,
// and a creative put back to an earlier version.
import { useEffect, useState } from "react";
import { errorText } from "../../bridge/bridge";
import { useStoreObject } from "../../store/react";
import { openInBrowser, useCloudAddress, usePagesWorkspace } from "../PagesFrame";
import type { Campaign, Creative } from "./model";

export function useMarketingData() {
  const store = useStoreObject();
  const cloud = useCloudAddress();
  const pages = usePagesWorkspace();
  const workspace = pages.workspace;
  const [campaigns, setCampaigns] = useState<Campaign[] | null>(null);
  const [campaign, setCampaign] = useState<string | null>(null);
  const [creatives, setCreatives] = useState<Creative[] | null>(null);
  const [creative, setCreative] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [agentOn, setAgentOn] = useState(false);

  useEffect(() => {
    setCampaigns(null);
    setCampaign(null);
    setError(null);
    if (!workspace) return;
    let gone = false;
    store.api.marketingCampaigns(workspace).then(
      (list: Campaign[]) => {
        if (gone) return;
        const all = Array.isArray(list) ? list : [];
        setCampaigns(all);
        setCampaign(all[0]?.id ?? null);
      },
      (failure: unknown) => !gone && setError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [store, workspace]);

  useEffect(() => {
    setCreatives(null);
    setCreative(null);
    if (!workspace || !campaign) return;
    let gone = false;
    store.api.marketingCreatives(workspace, campaign).then(
      (list: Creative[]) => {
        if (gone) return;
        const all = Array.isArray(list) ? list : [];
        setCreatives(all);
        setCreative(all[0]?.id ?? null);
      },
      (failure: unknown) => !gone && setError(errorText(failure)),
    );
    return () => {
      gone = true;
    };
  }, [store, workspace, campaign]);

  // The creatives read again after the page agent saved one; the version of the one given.
  const reread = async (workspace: string, campaign: string, id: string) => {
    const list = (await store.api.marketingCreatives(workspace, campaign)) as Creative[];
    if (Array.isArray(list)) setCreatives(list);
    return (Array.isArray(list) ? list : []).find((c) => c.id === id)?.version ?? null;
  };

  const restore = async (workspace: string, id: string, version: number) => {
    try {
      await store.api.marketingRestore(workspace, id, version);
      return true;
    } catch (failure) {
      store.fail(errorText(failure));
      return false;
    }
  };

  return {
    pages,
    workspace,
    cloud,
    campaigns,
    campaign,
    setCampaign,
    creatives,
    creative,
    setCreative,
    error,
    agentOn,
    setAgentOn,
    reread,
    restore,
    browse: (url: string) => openInBrowser(store, url),
  };
}
